#include "incremental/early_flush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(FilesNoOperationTouches(L"C:\\staging\\", files, ops),
            (std::vector<std::wstring>{L"C:\\staging\\a.bin", L"C:\\staging\\keep\\d.bin"}));
}

}  // namespace
