// Files of one patch run: inputs mapped whole, and the output written under
// a name of its own until it is complete.
#pragma once

#include <windows.h>

#include <string>

#include "base/handles.h"

std::wstring SystemError(const wchar_t* what, const std::wstring& path);

// A file mapped read-only as one view; an empty file maps nothing. Open
// alone leaves it unmapped, for a reader that reads it through handle().
class MappedFile {
 public:
  bool Open(const std::wstring& path, std::wstring& error);
  bool Map(std::wstring& error);
  // Reads the whole unmapped file into `dest` (size() bytes).
  bool ReadAll(unsigned char* dest, std::wstring& error);
  void Close();
  const unsigned char* data() const { return static_cast<const unsigned char*>(view.get()); }
  size_t size() const { return length; }
  HANDLE handle() const { return file.get(); }

 private:
  zemora::UniqueFile file;
  zemora::UniqueHandle mapping;
  zemora::UniqueMappedView view;
  size_t length = 0;
  std::wstring name;
};

// The new file is written to a fresh file that GetTempFileNameW creates in
// NEW's folder, so no file there (an application file named NEW + ".tmp",
// say) is ever opened or overwritten; Commit renames it to NEW. Until then
// the destructor deletes it, so a failure leaves no partial output.
class OutputFile {
 public:
  ~OutputFile();
  // Creates NEW's missing parent folders, then the temporary file.
  bool Create(const std::wstring& newPath, std::wstring& error);
  bool Write(const void* data, size_t size, std::wstring& error);
  // Closes the file and moves it over NEW (replacing it).
  bool Commit(std::wstring& error);
  void Discard();

 private:
  zemora::UniqueFile file;
  std::wstring target;
  std::wstring temp;
};
