/*
 * Opens the inputs of a patch run and writes its output. MappedFile::Open takes a read handle and
 * the file's size; after that, Map either gives one read-only view of the whole file or ReadAll
 * copies the file in through the handle, and an empty file is never mapped. OutputFile::Create
 * makes a fresh temporary file in NEW's folder, Write appends to it, and Commit closes it and
 * renames it over NEW. A failure in Commit, a Discard, or the destructor running before Commit
 * deletes the temporary file.
 */
#include "patch_io.h"

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/long_path.h"
#include "base/text.h"

std::wstring SystemError(const wchar_t* what, const std::wstring& path) {
  return zemora::FormatWide(L"%s %s: error %lu", what, path.c_str(), GetLastError());
}

bool MappedFile::Open(const std::wstring& path, std::wstring& error) {
  file.reset(CreateFileW(zemora::ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = SystemError(L"cannot open", path);
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    error = SystemError(L"cannot size", path);
    return false;
  }
  // With each file at most SIZE_MAX / 2 bytes, the sum of two file sizes cannot overflow size_t.
  if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX / 2) {
    error = L"file too large for this process: " + path;
    return false;
  }
  length = static_cast<size_t>(size.QuadPart);
  name = path;
  return true;
}

bool MappedFile::Map(std::wstring& error) {
  // CreateFileMappingW fails on a zero-length file, so an empty file is left unmapped and data()
  // stays null.
  if (length == 0) return true;
  mapping.reset(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) {
    error = SystemError(L"cannot map", name);
    return false;
  }
  view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.get()) {
    error = SystemError(L"cannot map a view of", name);
    return false;
  }
  return true;
}

bool MappedFile::ReadAll(unsigned char* dest, std::wstring& error) {
  for (size_t done = 0; done < length;) {
    // ReadFile takes a DWORD count, so the file is read in pieces of at most 1 GiB; a 3 GiB file
    // needs at least three calls.
    DWORD piece = length - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length - done);
    DWORD read = 0;
    if (!ReadFile(file.get(), dest + done, piece, &read, nullptr)) {
      error = SystemError(L"cannot read", name);
      return false;
    }
    // A read of zero bytes before size() bytes have arrived means the file got shorter after Open;
    // without this check the loop would never end.
    if (read == 0) {
      error = L"the file shrank while it was read: " + name;
      return false;
    }
    done += read;
  }
  return true;
}

void MappedFile::Close() {
  // The view is unmapped before the mapping and file handles it was made from are closed.
  view.reset();
  mapping.reset();
  file.reset();
}

namespace {

// The trailing separator is kept, so L"C:\\a\\b.dll" gives L"C:\\a\\" and a name with no separator
// gives an empty prefix.
std::wstring FolderOf(const std::wstring& path) {
  size_t end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::wstring& newPath, std::wstring& error) {
  if (!zemora::CreateFoldersAbove(newPath)) {
    error = SystemError(L"cannot create the folders of", newPath);
    return false;
  }
  // Picks a name no file bears yet and creates that file exclusively. Not
  // GetTempFileNameW: it takes no folder past MAX_PATH.
  std::wstring folder = FolderOf(newPath);
  // The counter is static, so a second Create in the same process and the same tick still tries a
  // new name; for example, process 0x1a4 at tick 0x5000 with counter 2 tries zpt1a4.5002.tmp.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temp = zemora::FormatWide(L"%szpt%lx.%x.tmp", folder.c_str(), GetCurrentProcessId(),
                              GetTickCount() + counter++);
    file.reset(CreateFileW(zemora::ExtendedLengthPath(temp).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, and only then is another
    // name tried, up to 100 times; any other error ends the loop at once.
    if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) {
    error = SystemError(L"cannot create a temporary file in", folder);
    // temp holds the last name tried, which belongs to another file or was never created; clearing
    // it keeps Discard from deleting it.
    temp.clear();
    return false;
  }
  target = newPath;
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::wstring& error) {
  if (zemora::WriteAll(file.get(), data, size)) return true;
  error = SystemError(L"cannot write", temp);
  return false;
}

bool OutputFile::Commit(std::wstring& error) {
  // A write the system held back can still fail here.
  if (!file.reset()) {
    error = SystemError(L"cannot close", temp);
    Discard();
    return false;
  }
  // If the rename fails, Discard deletes the closed temporary file, so no partial output remains.
  if (!zemora::MoveFileRetrying(temp, target, MOVEFILE_REPLACE_EXISTING)) {
    error = SystemError(L"cannot rename to", target);
    Discard();
    return false;
  }
  // Clearing temp hands the file over to NEW, so the Discard run by the destructor deletes
  // nothing.
  temp.clear();
  return true;
}

void OutputFile::Discard() {
  // The handle was opened with no sharing, so it has to be closed before the file can be deleted.
  file.reset();
  if (!temp.empty()) zemora::DeleteFileRetrying(temp);
  temp.clear();
}
