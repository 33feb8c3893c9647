/*
 * Stores and reads back the install journal as UTF-8 name=value lines in the install folder.
 * WriteInstallJournal writes the text to a temporary file with write-through and a flush, then
 * renames it over the journal, so a reader sees either the old journal or the whole new one.
 * ReadInstallJournal accepts a journal only when it has a flat line, its two versions are plain
 * version text and differ, and any aside name is a bare removed-folder name.
 */
#include "incremental/install_journal.h"

#include <windows.h>

#include <string>

#include "base/file_retry.h"
#include "base/handles.h"
#include "base/long_path.h"
#include "base/text.h"
#include "incremental/folder_ops.h"

namespace zemora {

const wchar_t kJournalName[] = L"zemora-update.journal";

namespace {

// A single read takes at most this many bytes, and anything past them is ignored.
const DWORD kLargestJournal = 4096;

std::string Line(const char* name, const std::wstring& value) {
  return std::string(name) + "=" + WideToUtf8(value) + "\n";
}

// A version names folders: four numbers and points, nothing that could climb.
bool IsVersionText(const std::wstring& text) {
  // Only digits, dots and dashes pass, so no separator or drive colon can reach a folder path, and
  // runs of dots are refused below.
  if (text.empty() || text.size() > 64) return false;
  for (wchar_t c : text) {
    if (c != L'.' && c != L'-' && (c < L'0' || c > L'9')) return false;
  }
  return text.find(L"..") == std::wstring::npos;
}

}  // namespace

unsigned long WriteInstallJournal(const std::wstring& installFolder, const InstallJournal& journal) {
  std::string text = Line("version", journal.version) + Line("base", journal.baseVersion) +
                     Line("channel", journal.channel) + (journal.flat ? "flat=1\n" : "flat=0\n") +
                     (journal.oldAside.empty() ? "" : Line("aside", journal.oldAside));
  std::wstring path = installFolder + kJournalName;
  std::wstring temporary = path + L".tmp";
  {
    UniqueFile file(CreateFileW(ExtendedLengthPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                nullptr));
    if (!file) return GetLastError();
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file.get())) {
      unsigned long error = GetLastError();
      file.reset();
      DeleteFileRetrying(temporary);
      // A short write can leave the last error at 0, so ERROR_WRITE_FAULT keeps the result
      // nonzero.
      return error ? error : ERROR_WRITE_FAULT;
    }
  }
  // The rename replaces the journal in one step, so a half-written journal file is not seen under
  // the journal's name.
  if (!MoveFileRetrying(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    unsigned long error = GetLastError();
    DeleteFileRetrying(temporary);
    return error;
  }
  return 0;
}

bool ReadInstallJournal(const std::wstring& installFolder, InstallJournal& journal) {
  UniqueFile file(CreateFileW(ExtendedLengthPath(installFolder + kJournalName).c_str(),
                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  char buffer[kLargestJournal];
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer, kLargestJournal, &read, nullptr)) return false;
  std::string text(buffer, read);
  // Cleared first, so lines missing from the file leave defaults rather than values from an
  // earlier journal.
  journal = InstallJournal();
  bool flatSeen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A last line without a newline ends at the end of the text, and start then passes the size
    // and ends the loop.
    start = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    std::wstring value = Utf8ToWide(line.substr(equals + 1));
    if (name == "version") journal.version = value;
    else if (name == "base") journal.baseVersion = value;
    else if (name == "channel") journal.channel = value;
    else if (name == "aside") journal.oldAside = value;
    else if (name == "flat") {
      // Any value other than 1, including an empty one, reads as not flat.
      journal.flat = value == L"1";
      flatSeen = true;
    }
  }
  // The set-aside folder is a plain scratch name at the top, nothing that could climb.
  bool asideOk = journal.oldAside.empty() ||
                 (IsRemovedFolderName(journal.oldAside) &&
                  journal.oldAside.find_first_of(L"\\/:") == std::wstring::npos &&
                  journal.oldAside.find(L"..") == std::wstring::npos);
  // A journal without a flat line is refused rather than read as not flat.
  return flatSeen && asideOk && IsVersionText(journal.version) &&
         IsVersionText(journal.baseVersion) && journal.version != journal.baseVersion;
}

void ClearInstallJournal(const std::wstring& installFolder) {
  DeleteFileRetrying(installFolder + kJournalName);
}

}  // namespace zemora
