// Finding patch.exe, giving it the runtime files it loads, and running it.
#pragma once

#include <string>

namespace zemora {

// Base folder + "patch.exe", else patch source folder + "patch.exe" (the copy
// the package carries); empty after logging "cannot find patch.exe". A base
// copy whose path passes MAX_PATH, which no program can be started from, is
// run from the patch source folder instead (copied there when the package
// carries none).
std::wstring FindPatchTool(const std::wstring& baseFolder, const std::wstring& patchSourceFolder);

enum class PatchToolPrepared { Ready, ZlibCopyFailed, RuntimeCopyFailed };

// Copies "zlib1.dll" and the folder "Microsoft.VC90.CRT" from the base folder
// beside the tool, each only when the tool's folder lacks it.
PatchToolPrepared PreparePatchTool(const std::wstring& patchTool, const std::wstring& baseFolder);

// Runs `"TOOL" -apply "OLD" "PATCH" "NEW"` with a hidden window and waits for
// it; true only when it started and exited with 0.
bool RunPatchTool(const std::wstring& patchTool, const std::wstring& oldFile,
                  const std::wstring& newFile, const std::wstring& patchFile);

}  // namespace zemora
