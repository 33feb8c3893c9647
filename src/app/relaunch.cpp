#include "app/relaunch.h"

#include "base/text.h"

namespace zemora {

namespace {
// `value` as one argument by the Windows splitting rules: quoted when it holds
// a blank or a quote, with backslashes doubled where a quote follows them.
std::wstring QuotedArgument(const std::wstring& value) {
  if (value.find_first_of(L" \t\"") == std::wstring::npos) return value;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}
}  // namespace

std::wstring BuildRelaunchParameters(const std::wstring& parent, const std::wstring& updatePath,
                                     bool hasChannel, const std::wstring& channel) {
  std::wstring parameters =
      FormatWide(L"--%s=%s --%s=%s --%s=\"%s\\\"", L"parent", parent.c_str(), L"update_info",
                 L"Update.xml", L"update_path", updatePath.c_str());
  if (hasChannel) parameters += L" --channel=" + QuotedArgument(channel);
  return parameters;
}

}  // namespace zemora
