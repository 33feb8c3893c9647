// "Restart now": starts the application's launcher, zemora.exe in the install
// folder, which opens whatever version the update put in place.
#pragma once

#include <string>

namespace statusclient {

// The install folder the installer recorded for this user (HKCU
// Software\Varnholt\Zemora, InstallDir), ending with a backslash; empty if
// there is none.
std::wstring RecordedInstallDir();

// Starts zemora.exe in `installDir` (empty: RecordedInstallDir()) with that
// folder as its current folder; false if it could not be started.
bool StartApplication(const std::wstring& installDir);

}  // namespace statusclient
