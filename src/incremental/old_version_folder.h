// The base-version folder that the flat layout's old version moves into. It
// appears under its own name only complete (assembled under a partial name
// from links or copies), and the originals leave the top of the install
// folder only after the new main program is in place.
#pragma once

#include <initializer_list>
#include <string>

class OldVersionFolder {
 public:
  // `install` ends with a backslash; the folder is install + baseVersion.
  OldVersionFolder(const std::wstring& install, const std::wstring& version,
                   const std::wstring& baseVersion);

  bool Exists() const;

  // Links (or copies) every entry of the top that belongs to the old version
  // into the partial folder, then renames it into place. False (logged) on
  // failure, with the partial folder removed and the top untouched.
  bool Build();

  // Deletes from the top each old-version entry that the folder also holds,
  // except the names in `keep`. Failures are logged; the entry stays.
  void RemoveOriginals(std::initializer_list<const wchar_t*> keep);

  // Roll back: moves back every entry the top lacks; the folder is deleted
  // only when nothing had to stay in it, otherwise what stayed is logged.
  void MoveBack();

 private:
  const std::wstring install;
  const std::wstring version;
  const std::wstring baseVersion;
  const std::wstring folder;  // without a trailing backslash
};
