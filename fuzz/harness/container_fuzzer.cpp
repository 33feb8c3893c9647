// The incremental package container: header, sizes and CRC-32 of both
// sub-packages, read from a mapped file. The first sub-package stands for
// the manifest it would unpack (see native/global_native.cpp).
#include "base/text.h"
#include "incremental/patch_package.h"
#include "manifest_checks.h"
#include "native_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring folder = zemora::ThreadAnsiToWide(ScratchFolder());
  const std::wstring path = folder + L"package.zzd";
  SetMappedFile(path, data, size);
  zemora::PatchPackage package(path, folder + L"unpacked", folder + L"install");
  if (zemora::LoadPatchPackage(package)) zemora::CheckContainedPaths(package.manifest);
  return 0;
}
