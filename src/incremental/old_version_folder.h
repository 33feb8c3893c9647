// The base-version folder that the flat layout's old version moves into. It
// appears under its own name only complete (assembled under a partial name
// from links or copies), and the originals leave the top of the install
// folder only after the new main program is in place.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/handles.h"

namespace zemora {

// The note of old-version entries that stayed at the top because something
// held them; every run removes what has since come free.
extern const wchar_t kLeftoversName[];

// Removes from the top of `install` what the leftovers note names and the
// old version's folder holds, once nothing holds it; keeps the note for the rest.
void RemoveOldVersionLeftovers(const std::wstring& install);

class OldVersionFolder {
 public:
  // `install` ends with a backslash; the folder is install + baseVersion.
  OldVersionFolder(const std::wstring& install, const std::wstring& version,
                   const std::wstring& baseVersion);

  bool Exists() const;

  // Links (or copies) every entry of the top that belongs to the old version
  // into the partial folder, then renames it into place. False (logged) on
  // failure, with the partial folder removed and the top untouched.
  bool Build() { return Assemble() && Publish(); }

  // Build's two halves: the partial folder, and its rename into place.
  bool Assemble();
  bool Publish();
  // Removes the partial folder, if any.
  void DiscardAssembly();

  // The old version's entries at the top as names, sizes and times: when it
  // changes between Assemble and Publish, the assembled folder is stale.
  std::vector<std::wstring> Stamp() const;

  // Deletes from the top each old-version entry that the folder also holds,
  // except the names in `keep`. An entry something holds stays whole: logged
  // and noted for the next runs.
  void RemoveOriginals(std::initializer_list<const wchar_t*> keep);

  // Roll back: moves back every entry the top lacks. With `noteAside`, the
  // folder is first set aside under a scratch name, once `noteAside` has
  // recorded that name (false from it keeps the folder's own name), so that
  // it never stands half emptied under the version's name; `resumeFrom`
  // names such a folder a killed roll back left, to go on from. The folder
  // is deleted only when nothing had to stay in it; otherwise it keeps (or
  // gets back) the version's name and what stayed is logged.
  void MoveBack(const std::function<bool(const std::wstring& asideName)>& noteAside = nullptr,
                const std::wstring& resumeFrom = L"");

 private:
  const std::wstring install;
  const std::wstring version;
  const std::wstring baseVersion;
  const std::wstring folder;  // without a trailing backslash
};

// Assembles the flat layout's old-version folder on a thread of its own while
// the file operations run, so that the placement only has to rename it.
class OldVersionEarlyBuild {
 public:
  // Does nothing unless `flat`.
  OldVersionEarlyBuild(bool flat, const std::wstring& install, const std::wstring& version,
                       const std::wstring& baseVersion);
  // Waits for the thread; removes a partial folder that was not published.
  ~OldVersionEarlyBuild();
  OldVersionEarlyBuild(const OldVersionEarlyBuild&) = delete;
  OldVersionEarlyBuild& operator=(const OldVersionEarlyBuild&) = delete;

  // Waits; true when the partial folder is complete and nothing of the old
  // version at the top changed since it was begun (else it is removed).
  bool Ready();

 private:
  static DWORD WINAPI Run(void* self);

  OldVersionFolder folder;
  std::vector<std::wstring> stampBefore;
  bool assembled = false;
  UniqueHandle thread;
};

}  // namespace zemora
