#include "update/downloader.h"

#include <windows.h>

#include <ctime>
#include <new>
#include <utility>

#include "base/relative_path.h"
#include "base/result_codes.h"
#include "base/service_config.h"
#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/long_path.h"
#include "base/text.h"
#include "log/log.h"
#include "status/status_codes.h"
#include "trust/accepted_release.h"
#include "trust/build_keys.h"
#include "trust/report_codes.h"
#include "trust/sha256.h"
#include "trust/trust_state.h"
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

  if (ParseUpdateInfo(*text) == 0 || !PassGate()) {
    run.Notify(status::kCheckFailed, 0);
    return result::kUpdateInfoUnusable;
  }
  if (!info.appAvailable) return result::kSuccess;
  // Checked only once something is offered, so that the statistics report
  // tells the vendor of machines that cannot take an update.
  if (!run.InstallFolderWritable()) {
    run.Notify(status::kDownloadEnded, 0);
    return result::kInstallDirNotWritable;
  }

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

bool CDownloader::PassGate() {
  ClearAcceptedRelease();
  TrustContext context;
  context.roots = CompiledRootKeys();
  context.requireSigned = SignaturesRequired();
  context.channel = WideToUtf8(run.GetOption(L"channel"));
  context.now = static_cast<uint64_t>(std::time(nullptr));
  context.remembered = LoadRememberedTrust();
  context.hasInstalledVersion = ReadInstalledVersion(context.installedVersion);
  gate = PassReleaseGate(info, context);
  if (gate.report != trust_report::kAccepted) {
    // Nothing of a refused reply may be fetched or installed.
    info = UpdateInfo();
    return false;
  }
  if (gate.signedReply) {
    if (!RememberAcceptedRelease(gate.epoch, gate.serial)) {
      Log(Error, "cannot remember the accepted signed release");
    }
    SetAcceptedRelease(gate.statement);
  }
  return true;
}

int CDownloader::QueryUpdateInfo() {
  std::wstring service = UpdateServiceBase();
  if (!IsSecureServiceBase(service)) {
    Log(Error, "update service refused: %S is neither https nor loopback", service.c_str());
    run.Notify(status::kCheckFailed, 0);
    return result::kQueryFailed;
  }
  int failed = 0;
  // A failed allocation while asking is a failed request, like any other.
  try {
    std::wstring url = service + L"/v2/update/ostrel?versionCode=" +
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
  const SignedPackageFacts* facts = &gate.full;
  if (!info.useFullPackage) {
    if (MatchLocalChecksums()) {
      item = &info.appIncremental;
      facts = &gate.increment;
    } else {
      info.useFullPackage = 1;
      // Said plainly: otherwise the next line would blame the empty URL.
      if (info.appFull.url.empty()) {
        Log(Error, "installed files do not match the increment and no full package is offered: "
                   "nothing to download");
        return 0;
      }
    }
  }
  if (gate.signedReply && !facts->present) {
    Log(Error, "package download refused: the statement does not carry this package");
    return 0;
  }
  std::wstring name = GetFileNameFromUrl(item->url);
  if (!IsSafePackageFileName(name)) {
    Log(Error, "package download refused: unsafe file name %S", name.c_str());
    return 0;
  }
  // Resolved once, so that every file call below may take its long form.
  std::wstring folder = FullPath(CFileOperation::MakeWorkPath(L"Update\\"));
  if (folder.empty()) folder = CFileOperation::MakeWorkPath(L"Update\\");
  CreateFoldersAbove(folder);
  std::wstring target = folder + name;
  if (Md5Matches(target, item->md5) && MatchesSigned(target, *facts)) {
    appFile = target;
    return 1;
  }
  // A scanner may still hold what an earlier run left; the new download replaces it.
  DeleteFileRetrying(target);
  DeleteFileRetrying(target + L".tdl");

  run.Notify(status::kDownloading, 0);
  downloader.AddObserver(this);
  downloader.SetDownloadInfo(item->url, target, eDownloadData_Package);
  // A signed package stops at its signed size, one byte more is a failure;
  // an unsigned one at the configured cap.
  downloader.SetMaxSize(facts->present ? facts->size : 0);
  downloader.Start(1, 0, 0);
  WaitPumpingMessages(doneEvent.get());

  if (!Md5Matches(target, item->md5)) return 0;
  if (!MatchesSigned(target, *facts)) {
    Log(Error, "package %S is not the signed one: size or sha256 differs", name.c_str());
    DeleteFileRetrying(target);
    return 0;
  }
  appFile = target;
  return 1;
}

bool CDownloader::MatchesSigned(const std::wstring& path, const SignedPackageFacts& facts) {
  if (!facts.present) return true;
  std::string sha256;
  uint64_t size = 0;
  return Sha256OfFile(path, sha256, size) && size == facts.size && sha256 == facts.sha256 &&
         EqualsIgnoreCase(CMD5Checksum::GetMD5(path), Utf8ToWide(facts.md5));
}

int32_t CDownloader::MatchLocalChecksums() {
  std::wstring base = run.UpdatePath();
  for (const ChecksumEntry& entry : info.checksums) {
    // A path leaving the install folder is never hashed: the reply must not
    // learn what exists elsewhere on the disk.
    if (!IsContainedRelativePath(entry.path)) {
      Log(Error, "checksum path %S leaves the install folder", entry.path.c_str());
      return 0;
    }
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
    case ePumpMsg_Retrying:
      LogRequestFailure("package download attempt broke off, trying again",
                        static_cast<int>(message->done), message->total);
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

bool CDownloader::IsSafePackageFileName(const std::wstring& name) {
  if (!IsContainedRelativePath(name) || name.size() > 128 || name[0] == L'.') return false;
  for (wchar_t c : name) {
    bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                 c == L'.' || c == L'_' || c == L'-';
    if (!plain) return false;
  }
  static const wchar_t* const kExtensions[] = {L".exe", L".msi", L".zzd", L".zip",
                                               L".7z",  L".pkg", L".bin"};
  for (const wchar_t* extension : kExtensions) {
    size_t length = wcslen(extension);
    if (name.size() > length &&
        EqualsIgnoreCase(name.substr(name.size() - length), std::wstring(extension))) {
      return true;
    }
  }
  return false;
}

}  // namespace zemora
