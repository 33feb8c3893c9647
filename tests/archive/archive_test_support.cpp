/*
 * Helpers shared by the extractor tests: they find and read fixture archives under the test
 * program's folder, run one extraction through the extractor's create, extract and release steps,
 * and read a folder back into a map so that a test can compare whole trees with ==. ReadTree trims
 * trailing separators and then hands off to a recursive walker that adds each folder as a key
 * ending in "\" with no bytes, and each file by its relative path with its contents.
 */
#include "archive_test_support.h"

#include "archive/seven_zip_extract.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

std::wstring FixturePath(const std::wstring& name) {
  // The three parts are joined as they are, with no separator added between them.
  return ProgramFolder() + ZEMORA_ARCHIVE_FIXTURES + name;
}

std::string ReadFixture(const std::wstring& name) { return ReadFileBytes(FixturePath(name)); }

HRESULT Extract(const std::string& archive, const std::wstring& folder) {
  I7zExtract* extractor = Create7zExtractor();
  // A null extractor is reported as E_OUTOFMEMORY, so the caller sees a failure and no further
  // call is made on it.
  if (!extractor) return E_OUTOFMEMORY;
  // The archive is passed as a pointer and length into the caller's string, with the size narrowed
  // to 32 bits.
  HRESULT status = extractor->ExtractToFolder(archive.data(), static_cast<UINT32>(archive.size()),
                                              folder.c_str());
  // Release runs whatever the extraction returned, once for each extractor that was created.
  extractor->Release();
  return status;
}

namespace {

void ReadTreeInto(const std::wstring& folder, const std::wstring& prefix,
                  std::map<std::wstring, std::string>& tree) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  // A folder that cannot be listed, such as a missing one, leaves the map as it was, so a missing
  // tree reads as empty.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    // Skipping these entries keeps the recursion from walking back into the same folder or its
    // parent.
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Inserting the key with no bytes records the folder even when it holds nothing, so empty
      // folders count in comparisons.
      tree[prefix + name + L"\\"];
      ReadTreeInto(folder + L"\\" + name, prefix + name + L"\\", tree);
    } else {
      tree[prefix + name] = ReadFileBytes(folder + L"\\" + name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

std::map<std::wstring, std::string> ReadTree(const std::wstring& folder) {
  std::wstring root = folder;
  while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  std::map<std::wstring, std::string> tree;
  ReadTreeInto(root, L"", tree);
  return tree;
}

}  // namespace zemora
