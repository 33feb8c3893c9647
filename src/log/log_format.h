// The text of one log line: printf rules with wide strings, and the line
// ends every log line carries.
#pragma once

#include <cstdarg>
#include <string>

namespace zemora {

// `format` with printf rules, each argument read with its own type; "%S" and
// "%ls" take wide strings, shown in the ANSI code page with '?' for what it
// cannot show.
std::string FormatLogText(const char* format, va_list args);

// Every line ends with exactly one CR LF; embedded breaks keep their place.
std::string NormaliseLineEnds(const std::string& text);

}  // namespace zemora
