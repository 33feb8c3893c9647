// The command line with which the updater starts its new copy.
#pragma once

#include <string>

namespace zemora {

// "--parent=P --update_info=Update.xml --update_path="PATH\" [--channel=C]".
// The doubled backslash before the closing quote gives PATH back unchanged
// under the C runtime's splitting rules. A channel with blanks or quotes is
// quoted so that it comes back whole. "lp" is deliberately not passed on.
std::wstring BuildRelaunchParameters(const std::wstring& parent, const std::wstring& updatePath,
                                     bool hasChannel, const std::wstring& channel);

}  // namespace zemora
