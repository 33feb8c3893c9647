// Times the update-info parse of a reply COUNT times, with the signed-release
// gate after each parse ("signed") or without it ("plain"); prints the
// milliseconds of one check.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "trust/build_keys.h"
#include "update/release_gate.h"
#include "update/update_info_parser.h"
#include "update/downloader.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::string text = zemora::CDownloader::ReadUpdateInfoFile(argv[1]);
  int count = _wtoi(argv[2]);
  bool gated = std::wstring(argv[3]) == L"signed";
  zemora::TrustContext context;
  context.roots = zemora::CompiledRootKeys();
  context.channel = "abc";
  context.now = static_cast<uint64_t>(std::time(nullptr));
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    zemora::UpdateInfoParse parse = zemora::ParseUpdateInfoText(text, false);
    if (parse.result == 0) return 3;
    if (gated) {
      zemora::ReleaseGate gate = zemora::PassReleaseGate(parse.info, context);
      if (gate.report != 0 || !gate.signedReply) return 4;
    }
  }
  QueryPerformanceCounter(&end);
  double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  std::printf("%.4f\n", ms / count);
  return 0;
}
