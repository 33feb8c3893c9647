// The update-info reply from a hostile service: the parse, the decision
// rules and the choice and check of the package (CDownloader::CheckUpdate).
// The last bytes of the input choose the run's circumstances, so text seeds
// are replies as they are.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "base/result_codes.h"
#include "native_files.h"
#include "status/status_codes.h"
#include "update/downloader.h"

namespace zemora {
namespace {

class FuzzRun : public IRunContext {
 public:
  bool updateInfoGiven = false;
  std::wstring GetOption(const std::wstring& name) const override {
    if (name == L"update_info") return updateInfoGiven ? L"Update.xml" : L"";
    return name == L"channel" ? L"abc" : L"";
  }
  std::wstring UpdatePath() const override { return L"C:\\Zemora\\"; }
  bool UpdateInfoGiven() const override { return updateInfoGiven; }
  void Notify(int32_t code, int32_t parameter) override {
    // A progress report is a percentage, whatever the downloader claims.
    if (code == status::kDownloading && (parameter < 0 || parameter > 100)) abort();
  }
};

}  // namespace

int FuzzUpdateInfo(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzRun run;
  FakeService& service = Service();
  service = FakeService();
  run.updateInfoGiven = input.ConsumeBool();
  service.queryFails = input.ConsumeIntegralInRange<int>(0, 15) == 0;
  if (input.ConsumeBool()) service.fileMd5 = L"not an md5";
  service.endCode = input.ConsumeIntegralInRange<int32_t>(ePumpMsg_Done, ePumpMsg_Cancelled);
  for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    PumpMessage message{input.ConsumeIntegralInRange<int32_t>(5, 12)};
    message.total = input.ConsumeIntegral<uint32_t>();
    message.done = input.ConsumeIntegral<uint32_t>();
    service.messages.push_back(message);
  }
  service.reply = input.ConsumeRemainingBytesAsString();

  CDownloader downloader(run);
  int result = downloader.CheckUpdate();
  const UpdateInfo& info = downloader.Info();
  // No reply offers the engine, and a chosen increment is whole.
  if (info.engineAvailable != 0) abort();
  if (info.appAvailable && !info.useFullPackage &&
      (info.appIncremental.url.empty() || info.appIncremental.md5.empty() ||
       info.checksums.empty())) {
    abort();
  }
  // A refused release statement ends the check with nothing offered.
  int refusal = downloader.TrustRefusal();
  if (refusal != 0 && (refusal < 3040 || refusal > 3046 || result != result::kUpdateInfoUnusable ||
                       downloader.AppAvailable())) {
    abort();
  }
  switch (result) {
    case result::kSuccess:
      // An offered package is only accepted with its file in place.
      if (downloader.AppAvailable() && downloader.AppFile().empty()) abort();
      break;
    case result::kQueryFailed:
      if (!service.queryFails) abort();
      break;
    case result::kUpdateInfoUnusable:
      break;
    case result::kDownloadFailed:
      if (!downloader.AppAvailable()) abort();
      break;
    default:
      abort();
  }
  return 0;
}

}  // namespace zemora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zemora::FuzzUpdateInfo(data, size);
}
