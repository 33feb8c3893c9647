/*
 * Exercises the incremental update's file operations. RunPatchTool runs the patch program hidden
 * and succeeds only on exit code 0. ApplyFileOp handles each operation type, reading from the base
 * and patch-source folders and writing into the output folder. ApplyAllFileOps and FileOpThread
 * let workers claim operations through a shared counter. The fixture creates the three folders and
 * uses fake_patch.exe, which in these tests appends the patch's bytes to the base file and exits
 * with N for a patch reading "exit N". LogLines captures log messages so each test can compare
 * them exactly.
 */
#include "incremental/file_ops.h"
#include "incremental/file_op_workers.h"
#include "incremental/patch_tool.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "test_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

// The MD5 of "abc", which the fake tool produces from base "ab" and patch "c".
const char kMd5OfAbc[] = "900150983cd24fb0d6963f7d28e17f72";

FileOp Op(FileOpType type, const wchar_t* path, const wchar_t* oldPath = L"",
          const std::wstring& newChecksum = L"") {
  FileOp op;
  op.type = type;
  op.path = path;
  op.oldPath = oldPath;
  op.newChecksum = newChecksum;
  return op;
}

// Base, output and patch source folders, the fake tool and the log.
class FileOpsTest : public ::testing::Test {
 protected:
  // The tool defaults to fake_patch.exe beside the test program; one test passes the real
  // patch.exe instead.
  FileOpsTest()
      : base(temp / L"base\\"), output(temp / L"staging\\"), source(temp / L"source\\"),
        tool(ProgramFolder() + L"fake_patch.exe") {
    MakeFolders(base);
    MakeFolders(output);
    MakeFolders(source);
  }
  // The order is base, output, source, tool, and Apply always uses the fixture's folders.
  FileOpFolders Folders() const { return {base, output, source, tool}; }
  bool Apply(const FileOp& op) { return ApplyFileOp(op, Folders()); }

  TempFolder temp;
  LogLines log;
  std::wstring base, output, source, tool;
};

TEST_F(FileOpsTest, RunPatchToolStartsTheExactCommandLineHidden) {
  // With this variable set, the fake tool writes its command line and how it was shown into
  // calls.txt.
  ScopedEnvironment record(L"ZEMORA_FAKE_PATCH_LOG", temp / L"calls.txt");
  WriteFileBytes(base + L"a.bin", "ab");
  WriteFileBytes(source + L"a.bin.patch", "c");
  EXPECT_TRUE(RunPatchTool(tool, base + L"a.bin", output + L"a.bin", source + L"a.bin.patch"));
  // The tool gets -apply, then the base file, the patch and the output, so the patch comes before
  // the output even though RunPatchTool takes the output before the patch. The second line must
  // record a hidden start.
  EXPECT_EQ(ReadFileBytes(temp / L"calls.txt"),
            "\"" + Narrow(tool) + "\" -apply \"" + Narrow(base) + "a.bin\" \"" + Narrow(source) +
                "a.bin.patch\" \"" + Narrow(output) + "a.bin\"\nshow=1 hidden=1\n");
  EXPECT_EQ(ReadFileBytes(output + L"a.bin"), "abc");
  // The exit code is logged even on success.
  EXPECT_EQ(log.Messages(), Messages{"patch.exe exit with code: 0"});
}

// Any nonzero code fails, and -1 is logged as a signed number.
TEST_F(FileOpsTest, RunPatchToolSucceedsOnlyOnExitCodeZero) {
  struct Case {
    const char* patch;
    bool ok;
    const char* message;
  } cases[] = {{"", true, "patch.exe exit with code: 0"},
               {"exit 1", false, "patch.exe exit with code: 1"},
               {"exit 42", false, "patch.exe exit with code: 42"},
               {"exit -1", false, "patch.exe exit with code: -1"}};
  WriteFileBytes(base + L"a.bin", "ab");
  for (const Case& c : cases) {
    // Created inside the loop, this LogLines collects only this case's messages.
    LogLines caseLog;
    WriteFileBytes(source + L"a.bin.patch", c.patch);
    EXPECT_EQ(RunPatchTool(tool, base + L"a.bin", output + L"a.bin", source + L"a.bin.patch"), c.ok)
        << c.patch;
    EXPECT_EQ(caseLog.Messages(), Messages{c.message});
  }
}

TEST_F(FileOpsTest, RunPatchToolThatCannotStartFails) {
  // A missing program fails before any exit code exists, and the log carries system error 2 (file
  // not found).
  EXPECT_FALSE(RunPatchTool(temp / L"missing.exe", base + L"a", output + L"a", source + L"a.patch"));
  EXPECT_EQ(log.Messages(), Messages{"cannot run patch.exe: 2"});
}

// The checksum match ignores letter case. A nonempty oldPath picks the base file to patch. A tool
// failure is logged without computing a checksum, and a wrong result logs the actual checksum
// before the expected one.
TEST_F(FileOpsTest, UpdatePatchesTheBaseFileAndChecksTheResult) {
  struct Case {
    const char* name;
    const wchar_t* oldPath;
    const char* patch;
    std::wstring newChecksum;
    bool ok;
    Messages messages;
  } cases[] = {
      {"mixed-case checksum matches", L"", "c", L"900150983CD24fb0d6963F7D28E17F72", true,
       {"patch.exe exit with code: 0"}},
      {"old_path names the file to start from", L"lib\\old.bin", "c", Wide(kMd5OfAbc), true,
       {"patch.exe exit with code: 0"}},
      {"tool fails: no checksum is computed", L"", "exit 5", Wide(kMd5OfAbc), false,
       {"patch.exe exit with code: 5", "apply patch for lib\\a.bin failed"}},
      {"wrong result", L"", "cd", Wide(kMd5OfAbc), false,
       {"patch.exe exit with code: 0",
        "patched file md5 not match, e2fc714c4727ee9395f324cd2e7f331f vs " +
            std::string(kMd5OfAbc)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines caseLog;
    // The output is rebuilt for each case, so an earlier result cannot satisfy a later check.
    RemoveTree(output);
    MakeFolders(output + L"lib\\");
    MakeFolders(base + L"lib\\");
    MakeFolders(source + L"lib\\");
    // Only the file the operation names as its start holds "ab".
    WriteFileBytes(base + L"lib\\a.bin", *c.oldPath ? "wrong" : "ab");
    WriteFileBytes(base + L"lib\\old.bin", "ab");
    WriteFileBytes(source + L"lib\\a.bin.patch", c.patch);
    EXPECT_EQ(Apply(Op(FileOpType::Update, L"lib\\a.bin", c.oldPath, c.newChecksum)), c.ok);
    EXPECT_EQ(caseLog.Messages(), c.messages);
    if (c.ok) {
      EXPECT_EQ(ReadFileBytes(output + L"lib\\a.bin"), "abc");
    }
  }
}

TEST_F(FileOpsTest, UpdateWithTheRealPatchToolAndAZstdPatch) {
  std::wstring fixtures = ProgramFolder() + L"incremental-fixtures\\";
  std::string expected = ReadFileBytes(fixtures + L"new.bin");
  ASSERT_FALSE(expected.empty());
  CopyFileW((fixtures + L"old.bin").c_str(), (base + L"data.bin").c_str(), FALSE);
  CopyFileW((fixtures + L"new.bin.patch").c_str(), (source + L"data.bin.patch").c_str(), FALSE);
  // The expected checksum is the first 32 characters of the fixture's .md5 file.
  std::wstring md5 = Wide(ReadFileBytes(fixtures + L"new.bin.md5").substr(0, 32));
  FileOp op = Op(FileOpType::Update, L"data.bin", L"", md5);
  EXPECT_TRUE(ApplyFileOp(op, {base, output, source, ProgramFolder() + L"patch.exe"}));
  EXPECT_TRUE(ReadFileBytes(output + L"data.bin") == expected);
  EXPECT_EQ(log.Messages(), Messages{"patch.exe exit with code: 0"});
}

// New copies from the patch source, creates nested folders and overwrites the stale file already
// in the output.
TEST_F(FileOpsTest, NewCopiesFromThePatchSourceCreatingFolders) {
  WriteFileBytes(source + L"n.txt", "fresh");
  MakeFolders(source + L"deep\\er\\");
  WriteFileBytes(source + L"deep\\er\\n.txt", "deep");
  WriteFileBytes(output + L"n.txt", "stale");
  EXPECT_TRUE(Apply(Op(FileOpType::New, L"n.txt")));
  EXPECT_TRUE(Apply(Op(FileOpType::New, L"deep\\er\\n.txt")));
  EXPECT_EQ(ReadFileBytes(output + L"n.txt"), "fresh");
  EXPECT_EQ(ReadFileBytes(output + L"deep\\er\\n.txt"), "deep");
  EXPECT_EQ(log.Messages(), Messages{});

  // A missing source returns false, and the copy is logged with error 2.
  EXPECT_FALSE(Apply(Op(FileOpType::New, L"gone.txt")));
  EXPECT_EQ(log.Messages(), Messages{"copy file " + Narrow(source) + "gone.txt to " +
                                     Narrow(output) + "gone.txt failed: 2"});
}

// Deleting an absent file or a read-only file both succeed without logging anything.
TEST_F(FileOpsTest, DeleteSucceedsWhetherOrNotTheFileExists) {
  WriteFileBytes(output + L"d.txt", "x");
  EXPECT_TRUE(Apply(Op(FileOpType::Delete, L"d.txt")));
  EXPECT_FALSE(FileExists(output + L"d.txt"));
  EXPECT_TRUE(Apply(Op(FileOpType::Delete, L"never-there.txt")));
  WriteFileBytes(output + L"ro.txt", "x");
  SetFileAttributesW((output + L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Apply(Op(FileOpType::Delete, L"ro.txt")));
  EXPECT_FALSE(FileExists(output + L"ro.txt"));
  EXPECT_EQ(log.Messages(), Messages{});
}

// Move stays inside the output folder, creates the destination's folders and replaces an existing
// target. Moving from a source that is already gone fails with error 2.
TEST_F(FileOpsTest, MoveInsideTheOutputFolder) {
  WriteFileBytes(output + L"o.txt", "moved");
  WriteFileBytes(output + L"p.txt", "replacing");
  WriteFileBytes(output + L"q.txt", "replaced");
  EXPECT_TRUE(Apply(Op(FileOpType::Move, L"new\\folder\\m.txt", L"o.txt")));
  EXPECT_EQ(ReadFileBytes(output + L"new\\folder\\m.txt"), "moved");
  EXPECT_FALSE(FileExists(output + L"o.txt"));
  EXPECT_TRUE(Apply(Op(FileOpType::Move, L"q.txt", L"p.txt")));
  EXPECT_EQ(ReadFileBytes(output + L"q.txt"), "replacing");
  EXPECT_EQ(log.Messages(), Messages{});

  EXPECT_FALSE(Apply(Op(FileOpType::Move, L"m2.txt", L"o.txt")));
  EXPECT_EQ(log.Messages(), Messages{"move file " + Narrow(output) + "o.txt to " + Narrow(output) +
                                     "m2.txt failed: 2"});
}

// Ten new-file operations n0.txt..n9.txt; `missing` has no source file.
std::vector<FileOp> TenNewFiles(const std::wstring& source, int missing) {
  // When missing is -1, every source file is written.
  std::vector<FileOp> ops;
  for (int i = 0; i < 10; ++i) {
    std::wstring name = L"n" + std::to_wstring(i) + L".txt";
    if (i != missing) WriteFileBytes(source + name, "file " + std::to_string(i));
    ops.push_back(Op(FileOpType::New, name.c_str()));
  }
  return ops;
}

// The counter starts at -1, and each take advances it by one. With no failure, 10 takes reach 9
// and each worker's final empty take adds one: with no extra workers that gives 10, with 2 extra
// it gives 12. With 2 extra and operation 2 failing, 9 plus two final takes gives 11. Alone, the
// failure at operation 2 stops after three takes, giving 2.
TEST_F(FileOpsTest, WorkersShareTheListThroughTheCounter) {
  struct Case {
    int extraWorkers;
    int missing;  // index of the failing operation, or -1
    bool ok;
    LONG counterAfter;  // -1 + 10 taken + one final take per worker that did not fail
  } cases[] = {{0, -1, true, 10}, {2, -1, true, 12}, {2, 2, false, 11}, {0, 2, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extraWorkers << " extra, missing " << c.missing);
    LogLines caseLog;
    RemoveTree(output);
    RemoveTree(source);
    MakeFolders(output);
    MakeFolders(source);
    std::vector<FileOp> ops = TenNewFiles(source, c.missing);
    volatile LONG counter = -1;
    EXPECT_EQ(ApplyAllFileOps(ops, Folders(), c.extraWorkers, counter), c.ok);
    EXPECT_EQ(counter, c.counterAfter);
    int done = 0;
    for (int i = 0; i < 10; ++i) {
      if (FileExists(output + L"n" + std::to_wstring(i) + L".txt")) ++done;
    }
    // With workers the others finish the list; alone, the failure ends it.
    EXPECT_EQ(done, c.missing < 0 ? 10 : (c.extraWorkers > 0 ? 9 : 2));
    // The failing copy is the only logged message.
    EXPECT_EQ(caseLog.Messages().size(), c.missing < 0 ? 0u : 1u);
  }
}

TEST_F(FileOpsTest, EmptyListSucceeds) {
  volatile LONG counter = -1;
  // Three workers (2 extra plus the caller) each make one empty take, so -1 becomes 2.
  EXPECT_TRUE(ApplyAllFileOps({}, Folders(), 2, counter));
  EXPECT_EQ(counter, 2);
}

// FileOpThread returns 0xFFFFFFFF when an operation fails and 0 when all succeed. The counter is
// reset between runs because the first run advanced it.
TEST_F(FileOpsTest, WorkerThreadExitCodeTellsSuccessOrFailure) {
  std::vector<FileOp> ops = {Op(FileOpType::New, L"missing.txt")};
  volatile LONG counter = -1;
  FileOpWorkerArgs args{&ops, Folders(), &counter};
  EXPECT_EQ(FileOpThread(&args), 0xFFFFFFFFu);
  counter = -1;
  ops[0] = Op(FileOpType::Delete, L"missing.txt");
  EXPECT_EQ(FileOpThread(&args), 0u);
}

// nextFileOp is still -1 before any run without an explicit counter; such a run moves it to 0 or
// beyond.
TEST_F(FileOpsTest, ProcessCounterIsSampledOnceAndNeverReset) {
  // The production form: the 2 s sample, then the process-wide counter.
  EXPECT_EQ(nextFileOp, -1);
  EXPECT_TRUE(ApplyAllFileOps({}, Folders()));
  LONG afterFirst = nextFileOp;
  EXPECT_GE(afterFirst, 0);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  Messages messages = log.Messages();
  // The CPU sample logs one line only when there is more than one processor, with the prefix
  // exactly as the code writes it.
  ASSERT_EQ(messages.size(), info.dwNumberOfProcessors > 1 ? 1u : 0u);
  if (!messages.empty()) {
    EXPECT_EQ(messages[0].rfind("cpu idle ration: ", 0), 0u);
  }

  std::vector<FileOp> ops = {Op(FileOpType::Delete, L"x.txt")};
  EXPECT_TRUE(RunFileOps(ops, Folders()));
  // Because nextFileOp is never reset, the next take gets an index of at least 1, which is past
  // this one-element list, and the counter ends exactly one higher.
  EXPECT_EQ(nextFileOp, afterFirst + 1) << "a used counter hands out no index again";
}

}  // namespace

}  // namespace zemora
