// The note an incremental install leaves in the install folder from the
// moment the new version folder is complete until the new version is
// registered. A run that finds it finishes that install before anything else.
#pragma once

#include <string>

namespace zemora {

struct InstallJournal {
  std::wstring version;      // the new version, also its folder's name
  std::wstring baseVersion;  // the old version, the base-version folder's name
  std::wstring channel;      // handed to the registration
  bool flat = false;         // the old version lay directly in the install folder
  // Set while a roll back moves the old version back to the top: the name
  // its folder was set aside under, which holds what the top still lacks.
  std::wstring oldAside;
};

// The journal's file name in the install folder.
extern const wchar_t kJournalName[];

// Writes the journal durably (a flushed temporary file renamed over the
// journal). 0 or the system error.
unsigned long WriteInstallJournal(const std::wstring& installFolder, const InstallJournal& journal);

// False when there is no journal, or it cannot be read or is malformed.
bool ReadInstallJournal(const std::wstring& installFolder, InstallJournal& journal);

// Deletes the journal; a missing one is no error.
void ClearInstallJournal(const std::wstring& installFolder);

}  // namespace zemora
