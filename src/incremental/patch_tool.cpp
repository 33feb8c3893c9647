/*
 * Finds patch.exe, gives its folder the zlib1.dll and Microsoft.VC90.CRT runtime it loads, and
 * runs it to turn one old file and a patch into a new file. The path FindPatchTool returns is the
 * one that PreparePatchTool and RunPatchTool take, and an empty result means no tool was found.
 */
#include "incremental/patch_tool.h"

#include <windows.h>

#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/process.h"
#include "base/text.h"
#include "incremental/folder_ops.h"
#include "log/log.h"

namespace zemora {

std::wstring FindPatchTool(const std::wstring& baseFolder, const std::wstring& patchSourceFolder) {
  const std::wstring inWork = patchSourceFolder + L"patch.exe";
  // The base folder is tried first, and the first folder that has the file decides the result, so
  // the package's copy is used only when the base has none.
  for (const std::wstring* folder : {&baseFolder, &patchSourceFolder}) {
    std::wstring candidate = *folder + L"patch.exe";
    if (!PathExists(candidate)) continue;
    // The system starts no program from a path past MAX_PATH: a deep install's
    // tool runs from the work folder.
    if (candidate.size() < MAX_PATH || candidate == inWork) return candidate;
    // A copy already in the work folder is used as it is and is not refreshed from the base.
    if (PathExists(inWork) || CopyFileRetrying(candidate, inWork)) {
      Log(Error, "%S is too long a path to start; running %S", candidate.c_str(), inWork.c_str());
      return inWork;
    }
    Log(Error, "cannot copy %S to %S: %u", candidate.c_str(), inWork.c_str(),
        static_cast<unsigned>(GetLastError()));
    // When the copy fails, the long base path is still returned after the failure is logged.
    return candidate;
  }
  Log(Error, "cannot find patch.exe");
  return std::wstring();
}

PatchToolPrepared PreparePatchTool(const std::wstring& patchTool, const std::wstring& baseFolder) {
  // Keeps everything up to and including the last backslash: C:\a\patch.exe gives C:\a\.
  std::wstring toolFolder = patchTool.substr(0, patchTool.rfind(L'\\') + 1);
  if (!PathExists(toolFolder + L"zlib1.dll")) {
    if (!CopyFileRetrying(baseFolder + L"zlib1.dll", toolFolder + L"zlib1.dll")) {
      Log(Error, "cannot copy zlib1.dll");
      return PatchToolPrepared::ZlibCopyFailed;
    }
  }
  if (!PathExists(toolFolder + L"Microsoft.VC90.CRT")) {
    if (!ShellCopy(baseFolder + L"Microsoft.VC90.CRT", toolFolder)) {
      Log(Error, "copy vccrt dir for patch.exe failed");
      return PatchToolPrepared::RuntimeCopyFailed;
    }
  }
  return PatchToolPrepared::Ready;
}

bool RunPatchTool(const std::wstring& patchTool, const std::wstring& oldFile,
                  const std::wstring& newFile, const std::wstring& patchFile) {
  // The parameters arrive as old, new, patch, but the tool takes them as old, patch, new.
  std::wstring commandLine = FormatWide(L"\"%s\" -apply \"%s\" \"%s\" \"%s\"", patchTool.c_str(),
                                        oldFile.c_str(), patchFile.c_str(), newFile.c_str());
  unsigned long exitCode = 0, startError = 0;
  if (!RunHiddenAndWait(commandLine, exitCode, startError)) {
    Log(Error, "cannot run patch.exe: %d", static_cast<int>(startError));
    return false;
  }
  Log(Error, "patch.exe exit with code: %d", static_cast<int>(exitCode));
  return exitCode == 0;
}

}  // namespace zemora
