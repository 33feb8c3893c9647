/*
 * Turns argument texts into an Options map and checks the parent value. ParseOptions walks the
 * arguments once and holds a name in `pending` until the next argument settles it: a plain word
 * becomes its value, while another name, or the end, stores it as "true". Each pair goes through
 * Options::Set, which GetOption and HasOption then read.
 */
#include "app/options.h"

#include <cstdio>

namespace zemora {

std::wstring Options::GetOption(const std::wstring& name) const {
  auto found = values.find(name);
  return found == values.end() ? std::wstring() : found->second;
}

bool Options::HasOption(const std::wstring& name) const { return values.count(name) != 0; }

void ParseOptions(int count, const wchar_t* const* arguments, Options& options) {
  const std::wstring kImplicitValue = L"true";
  std::wstring pending;
  bool hasPending = false;
  for (int i = 0; i < count; ++i) {
    std::wstring argument = arguments[i] ? arguments[i] : L"";
    // Both "/" and "-" start a name, and "--" loses one more dash. So "-a -b x" gives a=true and
    // b=x, and a plain word with nothing pending is dropped.
    if (!argument.empty() && (argument[0] == L'/' || argument[0] == L'-')) {
      if (hasPending) options.Set(pending, kImplicitValue);
      hasPending = false;
      std::wstring name = argument.substr(1);
      if (!name.empty() && name[0] == L'-') name.erase(0, 1);
      if (name.empty()) continue;
      size_t equals = name.find(L'=');
      if (equals != std::wstring::npos) {
        options.Set(name.substr(0, equals), name.substr(equals + 1));
        continue;
      }
      pending = name;
      hasPending = true;
    } else if (hasPending) {
      options.Set(pending, argument);
      hasPending = false;
    }
  }
  if (hasPending) options.Set(pending, kImplicitValue);
}

bool IsValidParent(const std::wstring& value) {
  // The scan leaves the sentinel in place when no hex digit starts the text. So "zz" is refused,
  // while "1a" and "1azz" pass.
  unsigned int parent = 0xFFFFFFFFu;
  swscanf(value.c_str(), L"%x", &parent);
  return parent != 0xFFFFFFFFu;
}

}  // namespace zemora
