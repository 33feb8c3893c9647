#include "apply_patch.h"

#include <cstring>

#include "delta_patch.h"
#include "patch_io.h"
#include "zstd_patch.h"

bool ApplyPatch(const std::wstring& oldPath, const std::wstring& patchPath,
                const std::wstring& newPath, std::wstring& error) {
  MappedFile old, patch;
  if (!old.Open(oldPath, error) || !patch.Open(patchPath, error)) return false;
  if (patch.size() == 0) {
    error = L"bad patch: empty file " + patchPath;
    return false;
  }
  OutputFile output;
  if (!output.Create(newPath, error)) return false;
  bool delta = patch.size() >= sizeof(kDeltaMagic) &&
               memcmp(patch.data(), kDeltaMagic, sizeof(kDeltaMagic)) == 0;
  bool ok = delta ? DecodeDeltaPatch(old, patch, output, error)
                  : DecodeZstdPatch(old, patch, output, error);
  // Let go of the old file first: it may be the very file being replaced.
  old.Close();
  patch.Close();
  return ok && output.Commit(error);
}
