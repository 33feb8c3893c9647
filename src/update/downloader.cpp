#include "update/downloader.h"

#include <new>

#include "base/result_codes.h"
#include "base/service_config.h"
#include "base/text.h"
#include "log/log.h"
#include "status/status_codes.h"
#include "update/request_failure.h"
#include "update/updater_version.h"

namespace zemora {

CDownloader::CDownloader(IRunContext& run)
    : downloader(true), doneEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)), run(run) {}

CDownloader::~CDownloader() { doneEvent.reset(); }

int CDownloader::CheckUpdate() {
  std::wstring updateInfoOption = run.GetOption(L"update_info");
  std::string fileText;
  const std::string* text = &fileText;
  if (!updateInfoOption.empty()) {
    fileText = ReadUpdateInfoFile(CFileOperation::MakeWorkPath(L"Update\\") + updateInfoOption);
  } else {
    int failed = 0;
    // A failed allocation while asking is a failed request, like any other.
    try {
      std::wstring url = UpdateServiceBase() + L"/v2/update/ostrel?versionCode=" +
                         std::to_wstring(kUpdaterVersionCode) + L"&versionName=" +
                         Utf8ToWide(kUpdaterVersionName) + L"&channel=" +
                         run.GetOption(L"channel");
      run.Notify(status::kQuerying, 0);
      int httpStatus = 0;
      failed = ZemoraHttpUtils::Get(url, updateInfoText, &httpStatus, nullptr, 3, nullptr);
      if (failed) LogRequestFailure("update info request failed", httpStatus, GetLastError());
    } catch (const std::bad_alloc&) {
      std::string().swap(updateInfoText);
      Log(Error, "update info request failed: out of memory");
      failed = 1;
    }
    if (failed) {
      run.Notify(status::kCheckFailed, 0);
      return result::kQueryFailed;
    }
    // Parsed where it lies: a reply is not copied.
    text = &updateInfoText;
  }

  if (ParseUpdateInfo(*text) == 0) {
    run.Notify(status::kCheckFailed, 0);
    return result::kUpdateInfoUnusable;
  }
  if (!appAvailable) return result::kSuccess;

  int32_t downloaded = 0;
  try {
    downloaded = Download();
  } catch (const std::bad_alloc&) {
    Log(Error, "package download failed: out of memory");
  }
  // The installation runs inside this report and contains its own failures.
  run.Notify(status::kDownloadEnded, downloaded);
  return downloaded == 1 ? result::kSuccess : result::kDownloadFailed;
}

}  // namespace zemora
