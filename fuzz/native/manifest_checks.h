// What the install relies on in a manifest the parser accepted.
#pragma once

#include <cstdlib>

#include "base/relative_path.h"
#include "incremental/manifest.h"

namespace zemora {

// Every path stays inside the folder it is appended to.
inline void CheckContainedPaths(const SetupManifest& manifest) {
  for (const FileOp& op : manifest.fileOps) {
    if (!IsContainedRelativePath(op.path)) abort();
    if (!op.oldPath.empty() && !IsContainedRelativePath(op.oldPath)) abort();
  }
  if (!manifest.installSourcePrefix.empty() &&
      !IsContainedRelativePath(manifest.installSourcePrefix)) {
    abort();
  }
}

}  // namespace zemora
