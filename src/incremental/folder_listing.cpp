/*
 * Turns a FindFirstFileW/FindNextFileW walk into one complete listing, appended to `entries`, with
 * each entry's name, attributes, 64-bit size and times.
 */
#include "incremental/folder_listing.h"

#include "base/handles.h"
#include "base/long_path.h"

namespace zemora {

bool ListFolder(const std::wstring& pattern, std::vector<FolderEntry>& entries, DWORD& error) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW(ExtendedLengthPath(pattern).c_str(), &data));
  if (!find.valid()) return false;
  error = 0;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, data.dwFileAttributes,
                       (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       data.ftLastWriteTime, data.ftCreationTime});
  } while (FindNextFileW(find.get(), &data));
  // Read straight after the loop: ERROR_NO_MORE_FILES means the listing ended whole; any other
  // code is kept in `error`, and what was gathered is still returned.
  DWORD last = GetLastError();
  if (last != ERROR_NO_MORE_FILES) error = last;
  return true;
}

}  // namespace zemora
