#include "log/log_format.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zemora {

namespace {

// `directive` is a plain pointer: va_start on a reference parameter is
// undefined.
std::string FormatPiece(const char* directive, ...) {
  va_list args;
  va_start(args, directive);
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, directive, copy);
  va_end(copy);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), directive, args);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// Wide texts go into the line in the ANSI code page, with '?' for what it
// cannot show: the C runtime's "%S" would cut the line at the first such
// character, and paths here are often not ASCII.
std::string WideToAnsi(const wchar_t* text) {
  if (!text) return "(null)";
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

// printf rules, one conversion at a time, so that each argument is read with
// its own type and "%S" arguments are converted as above.
std::string FormatLogText(const char* format, va_list args) {
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    int starArgs[2];
    int stars = 0;
    auto number = [&] {
      if (*p == '*') {
        starArgs[stars++] = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    };
    number();
    if (*p == '.') {
      ++p;
      number();
    }
    int longs = 0;
    bool wide64 = false, size = false;
    for (;;) {
      if (*p == 'l') { ++longs; ++p; }
      else if (*p == 'h') { ++p; }
      else if (*p == 'z') { size = true; ++p; }
      else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { wide64 = true; p += 3; }
      else break;
    }
    if (!*p) {
      out.append(start);
      break;
    }
    char conversion = *p++;
    std::string directive(start, p);
    auto piece = [&](auto value) {
      if (stars == 2) return FormatPiece(directive.c_str(), starArgs[0], starArgs[1], value);
      if (stars == 1) return FormatPiece(directive.c_str(), starArgs[0], value);
      return FormatPiece(directive.c_str(), value);
    };
    switch (conversion) {
      case '%': out += '%'; break;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        if (longs >= 2 || wide64) out += piece(va_arg(args, long long));
        else if (longs == 1) out += piece(va_arg(args, long));
        else if (size) out += piece(va_arg(args, size_t));
        else out += piece(va_arg(args, int));
        break;
      case 'c': out += piece(va_arg(args, int)); break;
      case 'p': out += piece(va_arg(args, void*)); break;
      case 'e': case 'E': case 'f': case 'g': case 'G': out += piece(va_arg(args, double)); break;
      case 's':
        if (longs >= 1) {
          directive.erase(directive.find('l'), 1);
          out += piece(WideToAnsi(va_arg(args, const wchar_t*)).c_str());
        } else {
          const char* text = va_arg(args, const char*);
          out += piece(text ? text : "(null)");
        }
        break;
      case 'S':
        directive.back() = 's';
        out += piece(WideToAnsi(va_arg(args, const wchar_t*)).c_str());
        break;
      default: out.append(start, p); break;
    }
  }
  return out;
}

// One CR LF per line, from LF, CR LF or none at the end.
std::string NormaliseLineEnds(const std::string& text) {
  std::string lf;
  lf.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  if (lf.empty() || lf.back() != '\n') lf += '\n';
  std::string out;
  out.reserve(lf.size() * 2);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace zemora
