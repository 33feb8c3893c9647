#include "update/downloader.h"

#include <windows.h>

#include <new>
#include <utility>

#include "base/result_codes.h"
#include "base/service_config.h"
#include "base/file_facts.h"
#include "base/text.h"
#include "log/log.h"
#include "status/status_codes.h"
#include "update/md5_match.h"
#include "update/pump_wait.h"
#include "update/request_failure.h"
#include "update/update_info_file.h"
#include "update/update_info_parser.h"
#include "update/updater_version.h"

namespace zemora {

CDownloader::CDownloader(IRunContext& run)
    : run(run), downloader(true), doneEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CDownloader::~CDownloader() = default;

int CDownloader::CheckUpdate() {
  std::wstring updateInfoOption = run.GetOption(L"update_info");
  std::string fileText;
  const std::string* text = &fileText;
  if (!updateInfoOption.empty()) {
    fileText = ReadUpdateInfoFile(CFileOperation::MakeWorkPath(L"Update\\") + updateInfoOption);
  } else {
    int queried = QueryUpdateInfo();
    if (queried != result::kSuccess) return queried;
    // Parsed where it lies: a reply is not copied.
    text = &updateInfoText;
  }

  if (ParseUpdateInfo(*text) == 0) {
    run.Notify(status::kCheckFailed, 0);
    return result::kUpdateInfoUnusable;
  }
  if (!info.appAvailable) return result::kSuccess;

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

int CDownloader::QueryUpdateInfo() {
  int failed = 0;
  // A failed allocation while asking is a failed request, like any other.
  try {
    std::wstring url = UpdateServiceBase() + L"/v2/update/ostrel?versionCode=" +
                       std::to_wstring(kUpdaterVersionCode) + L"&versionName=" +
                       Utf8ToWide(kUpdaterVersionName) + L"&channel=" + run.GetOption(L"channel");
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
  return result::kSuccess;
}

int32_t CDownloader::ParseUpdateInfo(const std::string& text) {
  UpdateInfoParse parse = ParseUpdateInfoText(text, run.UpdateInfoGiven());
  info = std::move(parse.info);
  if (parse.discarded) run.Notify(status::kDiscarded, 0);
  return parse.result;
}

std::string CDownloader::ReadUpdateInfoFile(const std::wstring& path) {
  return ReadUpdateInfoText(path);
}

int CDownloader::WriteUpdateInfoFile(const std::wstring& path) {
  return WriteUpdateInfoText(path, updateInfoText);
}

int32_t CDownloader::Download() {
  const UpdateItem* item = &info.appFull;
  if (!info.useFullPackage) {
    if (MatchLocalChecksums()) {
      item = &info.appIncremental;
    } else {
      info.useFullPackage = 1;
    }
  }
  std::wstring folder = CFileOperation::MakeWorkPath(L"Update\\");
  CreateFoldersAbove(folder);
  std::wstring target = folder + GetFileNameFromUrl(item->url);
  if (Md5Matches(target, item->md5)) {
    appFile = target;
    return 1;
  }
  DeleteFileW(target.c_str());
  DeleteFileW((target + L".tdl").c_str());

  run.Notify(status::kDownloading, 0);
  downloader.AddObserver(this);
  downloader.SetDownloadInfo(item->url, target, eDownloadData_Package);
  downloader.Start(1, 0, 0);
  WaitPumpingMessages(doneEvent.get());

  if (!Md5Matches(target, item->md5)) return 0;
  appFile = target;
  return 1;
}

int32_t CDownloader::MatchLocalChecksums() {
  std::wstring base = run.UpdatePath();
  for (const ChecksumEntry& entry : info.checksums) {
    if (!Md5Matches(base + entry.path, entry.checksum)) {
      Log(Error, "md5 of file %S not match", entry.path.c_str());
      return 0;
    }
  }
  return 1;
}

void CDownloader::OnPumpMessage(const PumpMessage* message) {
  if (!message) return;
  switch (message->code) {
    case ePumpMsg_Progress:
      if (message->total != 0) {
        uint64_t percent = static_cast<uint64_t>(message->done) * 100 / message->total;
        // A downloader counting past its total must not report more than all.
        run.Notify(status::kDownloading, static_cast<int32_t>(percent > 100 ? 100 : percent));
      }
      break;
    case ePumpMsg_Failed:
      // The downloader tells why: an error in `total`, a status in `done`.
      LogRequestFailure("package download failed", static_cast<int>(message->done), message->total);
      SetEvent(doneEvent.get());
      break;
    case ePumpMsg_Done:
    case ePumpMsg_Cancelled:
      SetEvent(doneEvent.get());
      break;
    default:
      break;
  }
}

std::wstring CDownloader::GetFileNameFromUrl(const std::wstring& url) {
  std::wstring name = url;
  size_t query = name.find(L'?');
  if (query != std::wstring::npos) name.erase(query);
  // Windows also splits paths at backslashes: a name holding one would
  // place the package outside the download folder.
  size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace zemora
