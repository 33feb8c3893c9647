// The extractor's side on disk: one file per item, folders as they come.
#include <windows.h>
#include <shlwapi.h>
#include <wchar.h>

#include "archive/extract_impl.h"
#include "archive/item_path.h"
#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/long_path.h"
#include "base/relative_path.h"
#include "log/log.h"

namespace zemora {

namespace {

// Longer than a scanner holds a fresh file.
const DWORD kItemRetryMs = 3000;

bool CreateFolder(const std::wstring& folder) {
  return CreateDirectoryW(ExtendedLengthPath(folder).c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool C7zExtractImpl::BeginItem(const wchar_t* path) {
  itemFile.reset();
  if (!IsContainedRelativePath(path)) {
    Log(Error, "archive item path is not inside the destination folder, refused: %S", path);
    return false;
  }
  itemPath = outFolder + path;
  return true;
}

HRESULT C7zExtractImpl::OnItem(const wchar_t* path) {
  if (!BeginItem(path)) return E_FAIL;
  return OpenItemFile(itemPath) ? S_OK : E_FAIL;
}

HRESULT C7zExtractImpl::OnFolder(const wchar_t* path) {
  if (!BeginItem(path)) return E_FAIL;
  return EnsureFolder(itemPath) ? S_OK : E_FAIL;
}

HRESULT C7zExtractImpl::OnData(const void* bytes, UINT32 count, UINT32* processed) {
  size_t written = 0;
  bool ok = itemFile.valid() && WriteAll(itemFile.get(), bytes, count, &written);
  // The library advances by what is reported here, so it is always set.
  if (processed) *processed = static_cast<UINT32>(written);
  if (ok) return S_OK;
  if (!writeFailed) {
    Log(Error, "cannot write an unpacked file: %lu", static_cast<unsigned long>(GetLastError()));
  }
  writeFailed = true;
  return E_FAIL;
}

bool C7zExtractImpl::OpenItemFile(const std::wstring& path) {
  if (CreateItemFile(path)) return true;
  // Nothing there to replace; and an extracted folder is never moved aside.
  if (!IsFile(path)) return false;

  // A file in use: a loaded program can still be moved away, so move it to a
  // temporary name that goes at the next restart.
  std::wstring folder = path;
  PathRemoveFileSpecW(&folder[0]);
  folder.resize(wcslen(folder.c_str()));
  wchar_t tempName[261] = {};
  std::wstring moved;
  if (GetTempFileNameW(folder.c_str(), L"", 0, tempName)) {
    DeleteFileW(tempName);
    moved = tempName;
  } else {
    moved = path + L".tmp";
  }
  if (_wrename(ExtendedLengthPath(path).c_str(), ExtendedLengthPath(moved).c_str()) == 0) {
    MoveFileExW(ExtendedLengthPath(moved).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (CreateItemFile(path)) return true;
  }

  // Neither writable nor movable: write beside it and swap at the restart.
  std::wstring alternate = path + L"0";
  if (!CreateItemFile(alternate)) return false;
  MoveFileExW(ExtendedLengthPath(alternate).c_str(), ExtendedLengthPath(path).c_str(),
              MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
  return true;
}

bool C7zExtractImpl::CreateItemFile(const std::wstring& path) {
  EnsureFolder(ParentFolder(path));
  // A scanner may hold the file an earlier item of the same name left; a
  // running program holds it for good, and the fallbacks below then serve.
  FileRetryBudgetCap briefly(kItemRetryMs);
  RetryFileCall("create", path, false, [&] {
    itemFile.reset(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_ALL, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return itemFile.valid() ? TRUE : FALSE;
  });
  return itemFile.valid();
}

bool C7zExtractImpl::EnsureFolder(const std::wstring& folder) {
  DWORD attributes = GetFileAttributesW(ExtendedLengthPath(folder).c_str());
  if (IsFolderAttributes(attributes)) return true;
  // A file where the folder belongs goes.
  if (attributes != INVALID_FILE_ATTRIBUTES && !DeleteFileRetrying(folder)) return false;
  if (CreateFolder(folder)) return true;
  std::wstring parent = ParentFolder(folder);
  if (parent.empty() || !EnsureFolder(parent)) return false;
  return CreateFolder(folder);
}

}  // namespace zemora
