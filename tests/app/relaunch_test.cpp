/*
 * Runs argv_echo.exe with the line that BuildRelaunchParameters produces and parses what it echoes
 * back. This shows that parent, update path and channel survive the round trip, including spaces,
 * quotes, = signs and trailing backslashes. It also splits the same line with CommandLineToArgvW
 * and checks the argument count and the channel argument.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <sstream>
#include <vector>

#include "app/options.h"
#include "app/relaunch.h"
#include "base/text.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

namespace {

// The relaunched updater must see exactly the options the first one had.
TEST(RelaunchTest, TheCommandLineSplitsBackIntoTheSameOptions) {
  struct Case {
    std::wstring parent, updatePath;
    bool hasChannel;
    std::wstring channel;
  } cases[] = {{L"1a2b", L"C:\\Tools\\", true, L"abc"},
               {L"ff", L"C:\\Program Files (x86)\\Zemora\\", false, L""},
               {L"1", L"C:\\", true, L""},
               {L"2", L"D:\\a b\\c=d\\", true, L"x"},
               {L"3", L"C:\\", true, L"beta testers"},
               {L"4", L"C:\\", true, L"say \"hi\" \\\"x\\"},
               {L"5", L"C:\\", true, L"a b\\\\"}};
  TempFolder temp;
  // argv_echo writes one argument per line to the file this variable names; the lines are read
  // back below as UTF-8.
  ScopedEnvironment out(L"ZEMORA_ARGV_OUT", temp / L"argv.txt");
  for (const auto& c : cases) {
    std::wstring parameters = BuildRelaunchParameters(c.parent, c.updatePath, c.hasChannel, c.channel);
    ProgramResult r = RunProgram(L"\"" + ProgramFolder() + L"argv_echo.exe\" " + parameters);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0u);
    std::vector<std::wstring> arguments;
    std::istringstream lines(ReadFileBytes(temp / L"argv.txt"));
    for (std::string line; std::getline(lines, line);) arguments.push_back(Utf8ToWide(line));
    std::vector<const wchar_t*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    Options options;
    ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
    EXPECT_EQ(options.GetOption(L"parent"), c.parent);
    // The relaunch always names Update.xml as the update info and never carries --lp.
    EXPECT_EQ(options.GetOption(L"update_info"), L"Update.xml");
    EXPECT_EQ(options.GetOption(L"update_path"), c.updatePath) << parameters;
    EXPECT_EQ(options.HasOption(L"channel"), c.hasChannel);
    EXPECT_EQ(options.GetOption(L"channel"), c.channel);
    EXPECT_FALSE(options.HasOption(L"lp"));

    // The shell's own splitting, which the started updater may meet instead.
    int count = 0;
    wchar_t** split = CommandLineToArgvW((L"Update.exe " + parameters).c_str(), &count);
    ASSERT_NE(split, nullptr);
    // Update.exe plus parent, update_info and update_path make four arguments; a channel adds a
    // fifth, even when its value is empty.
    EXPECT_EQ(count, c.hasChannel ? 5 : 4) << parameters;
    if (c.hasChannel && count == 5) {
      EXPECT_EQ(std::wstring(split[4]), L"--channel=" + c.channel);
    }
    LocalFree(split);
  }
}

}  // namespace

}  // namespace zemora
