// Runs one background download and prints every message the downloader
// posts, one a line, for the tests that judge a transfer from outside:
//   progress TOTAL DONE | retry ERROR STATUS | end CODE ERROR STATUS
// Usage: download_trace URL TARGET [MAX_BYTES]; exits with the end code.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "shared/global_api.h"

namespace {

class Printer : public IMsgPumpReciever {
 public:
  void OnPumpMessage(const PumpMessage* m) override {
    if (m->code == ePumpMsg_Progress) {
      std::printf("progress %u %u\n", m->total, m->done);
    } else if (m->code == ePumpMsg_Retrying) {
      std::printf("retry %u %u\n", m->total, m->done);
    } else {
      std::printf("end %d %u %u\n", m->code, m->total, m->done);
      end = m->code;
    }
    std::fflush(stdout);
  }
  int end = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  OstrelDownloader downloader(true);
  Printer printer;
  downloader.AddObserver(&printer);
  if (argc == 4) downloader.SetMaxSize(std::wcstoull(argv[3], nullptr, 10));
  downloader.SetDownloadInfo(argv[1], argv[2], eDownloadData_Package);
  downloader.Start(1, 0, 0);
  while (printer.end == 0) {
    Sleep(10);
    MsgPumpManager::Instance().DoProccess();
  }
  return printer.end;
}
