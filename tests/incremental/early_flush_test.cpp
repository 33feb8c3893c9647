#include "incremental/early_flush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "test_files.h"

namespace zemora {

namespace {

FileOp Op(FileOpType type, const wchar_t* path, const wchar_t* oldPath = L"") {
  FileOp op;
  op.type = type;
  op.path = path;
  op.oldPath = oldPath;
  return op;
}

// A file held open for flushing could not be replaced or moved by its
// operation, so every file an operation names stays out, whatever its case.
TEST(EarlyFlushTest, LeavesOutEveryFileAnOperationNames) {
  std::vector<TreeFile> files = {{L"a.bin", 1},          {L"Sub\\B.dll", 2},
                                 {L"c.txt", 3},          {L"moved\\old.txt", 4},
                                 {L"renamed\\from.dat", 5}, {L"keep\\d.bin", 6}};
  std::vector<FileOp> ops = {Op(FileOpType::Update, L"SUB\\b.dll"),
                             Op(FileOpType::Delete, L"c.txt"),
                             Op(FileOpType::Move, L"new.txt", L"moved\\OLD.txt"),
                             Op(FileOpType::Update, L"to.dat", L"renamed\\from.dat"),
                             Op(FileOpType::New, L"keep\\fresh.bin")};
  EXPECT_EQ(FilesNoOperationTouches(files, ops),
            (std::vector<std::wstring>{L"a.bin", L"keep\\d.bin"}));
}

// The final move skips what this reports, so it must name only files that
// were written out, and each in the form the move looks it up.
TEST(EarlyFlushTest, ReportsTheUntouchedFilesOnceWrittenOut) {
  TempFolder temp;
  std::wstring staging = temp / L"staging\\";
  std::vector<TreeFile> files = {{L"Data\\A.bin", 1}, {L"patched.dll", 1}};
  for (const TreeFile& file : files) Put(staging, file.path);
  std::vector<FileOp> ops = {Op(FileOpType::Update, L"patched.dll")};
  EarlyFlush flush(staging, files, ops);
  flush.Finish();
  EXPECT_EQ(flush.FlushedFiles(), (std::unordered_set<std::wstring>{L"DATA\\A.BIN"}));

  std::vector<TreeFile> missing = {{L"gone.bin", 1}, {L"Data\\A.bin", 1}};
  EarlyFlush failed(staging, missing, {});
  failed.Finish();
  EXPECT_TRUE(failed.FlushedFiles().empty());  // stopped at the first failure
}

}  // namespace

}  // namespace zemora
