// Puts a complete new version folder into service: in the flat layout the old
// version gets its own folder first, then "zemora.exe" and "Uninst.exe" are
// replaced each in one step, then the old files leave the top of the install
// folder. Every step may be repeated, so a run that finds the journal of a
// killed one finishes the install with the same code.
#pragma once

#include <string>

#include "incremental/install_journal.h"

namespace zemora {

// `install` ends with a backslash; the new version folder is complete. True
// when the new version is in service; false after logging and rolling back,
// which leaves the old version as it was and removes the new folder and the
// journal. `oldFolderAssembled`: the old version's partial folder is complete
// and current (OldVersionEarlyBuild), so the flat layout only renames it.
bool PlaceNewVersion(const std::wstring& install, const InstallJournal& journal,
                     bool oldFolderAssembled = false);

// Finishes the install that the journal in `install` describes and registers
// it; nothing when there is no journal. COM must be initialised.
void CompleteInterruptedInstall(const std::wstring& install);

// "...\2.0.0.0\" -> "...\2.0.0.0.partial\": where a folder is assembled before
// it appears under its own name in one rename.
std::wstring PartialFolder(const std::wstring& folder);

// Names the install keeps in the install folder only while it works.
bool IsInstallScratchName(const std::wstring& name);

// Removes the scratch files and partial folders a killed run may have left.
void RemoveInstallLeftovers(const std::wstring& install, const std::wstring& version,
                            const std::wstring& baseVersion);

}  // namespace zemora
