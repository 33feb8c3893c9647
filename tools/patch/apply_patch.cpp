#include "apply_patch.h"

#include <cstring>

#include "delta_patch.h"
#include "lzdict_patch.h"
#include "patch_io.h"
#include "zstd_patch.h"

namespace {

bool StartsWith(const MappedFile& patch, const char (&magic)[8]) {
  return patch.size() >= sizeof(magic) && memcmp(patch.data(), magic, sizeof(magic)) == 0;
}

}  // namespace

bool ApplyPatch(const std::wstring& oldPath, const std::wstring& patchPath,
                const std::wstring& newPath, std::wstring& error) {
  MappedFile old, patch;
  if (!old.Open(oldPath, error) || !patch.Open(patchPath, error) || !patch.Map(error)) {
    return false;
  }
  if (patch.size() == 0) {
    error = L"bad patch: empty file " + patchPath;
    return false;
  }
  // The lzdict decoder reads the old file into its window: mapped as well,
  // its pages would count twice.
  const bool lzdict = StartsWith(patch, kLzdictMagic);
  if (!lzdict && !old.Map(error)) return false;
  OutputFile output;
  if (!output.Create(newPath, error)) return false;
  bool ok = lzdict                           ? DecodeLzdictPatch(old, patch, output, error)
            : StartsWith(patch, kDeltaMagic) ? DecodeDeltaPatch(old, patch, output, error)
                                             : DecodeZstdPatch(old, patch, output, error);
  // Let go of the old file first: it may be the very file being replaced.
  old.Close();
  patch.Close();
  return ok && output.Commit(error);
}
