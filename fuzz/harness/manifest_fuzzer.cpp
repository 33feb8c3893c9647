// config\setup.xml of an incremental package: every path the parser accepts
// must stay inside the folder it is appended to.
#include "base/text.h"
#include "manifest_checks.h"
#include "native_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "setup.xml";
  WriteWholeFile(path, data, size);
  zemora::SetupManifest manifest;
  if (zemora::ParseSetupManifest(manifest, zemora::ThreadAnsiToWide(path)))
    zemora::CheckContainedPaths(manifest);
  return 0;
}
