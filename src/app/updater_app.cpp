#include "app/updater_app.h"

#include <objbase.h>

#include <new>

#include "app/failure_report.h"
#include "app/relaunch.h"
#include "base/file_facts.h"
#include "base/file_retry.h"
#include "base/service_config.h"
#include "install/install_dispatch.h"
#include "log/log.h"
#include "shared/global_api.h"
#include "trust/accepted_release.h"
#include "trust/trust_state.h"

namespace zemora {

namespace {
UpdaterApp* currentApp = nullptr;
}

UpdaterApp::UpdaterApp(ICollaboratorFactory& factory)
    : statusChannel(factory.MakeStatusChannel(*this)),
      downloadAgent(factory.MakeUpdateCheck(*this)),
      installInfo(factory.MakeInstallInfo()),
      installer(factory.MakeInstaller()),
      collaborators(factory) {
  com.reset(CoInitialize(nullptr));
  OpenLog(CFileOperation::MakeWorkPath(L""));
  currentApp = this;
}

UpdaterApp::~UpdaterApp() {
  Finish();
  CloseLog();
  // COM ends at this point of the teardown (after the log, before the
  // collaborators), not in the member's destructor, which runs after them.
  com.reset();
  installer.reset();
  downloadAgent.reset();
  statusChannel->Stop();
  statusChannel.reset();
  if (currentApp == this) currentApp = nullptr;
}

UpdaterApp* UpdaterApp::Current() { return currentApp; }

std::wstring UpdaterApp::GetOption(const std::wstring& name) const {
  return options.GetOption(name);
}

bool UpdaterApp::InstallFolderWritable() const {
  const std::wstring& folder = installInfo.installDir;
  unsigned long error = 0;
  if (folder.empty() || !IsFolder(folder) || CanWriteFolder(folder, error)) return true;
  Log(Error, "install folder %S cannot be written: %lu; no update is downloaded", folder.c_str(),
      error);
  return false;
}

void UpdaterApp::SetBothStates(TrackState state) {
  engineState.store(state);
  appState.store(state);
}

int UpdaterApp::Run() {
  statusChannel->StartThread();
  SetBothStates(Checking);
  // Whatever this run finds to do, the installed application is whole first.
  installer->CompleteInterruptedInstall(installInfo);

  int check = downloadAgent->CheckUpdate();
  resultCode.store(check);
  if (check != result::kSuccess) return check;

  if (!downloadAgent->EngineAvailable()) Notify(status::kNoEngineUpdate, 0);
  if (!downloadAgent->AppAvailable()) Notify(status::kNoAppUpdate, 0);
  if (!relaunchPending) return result::kSuccess;

  statusChannel->SendStatus(status::kRelaunching);
  Finish();

  std::wstring parameters = BuildRelaunchParameters(
      options.GetOption(L"parent"), updatePath, options.HasOption(L"channel"),
      options.GetOption(L"channel"));
  std::wstring program = CFileOperation::MakeWorkPath(L"Update\\Zemora\\Update.exe");
  unsigned long error = 0;
  if (!collaborators.StartUpdater(program, parameters, &error)) {
    // The parent relies on exit code 21 either way; the log says why it failed.
    Log(Error, "start new updater %S failed: %lu", program.c_str(), error);
  }
  return result::kRelaunchNeeded;
}

void UpdaterApp::Notify(int32_t code, int32_t parameter) {
  switch (code) {
    case status::kQuerying:
      SetBothStates(Checking);
      statusChannel->SendStatus(code);
      break;
    case status::kCheckFailed:
      if (parameter == 0) SetBothStates(CheckFailed);
      statusChannel->SendStatus(code, parameter);
      break;
    case status::kDownloading:
      appState.store(Downloading);
      statusChannel->SendStatus(code, parameter);
      break;
    case status::kDownloadEnded:
      statusChannel->SendStatus(code, parameter);
      if (parameter == 1) {
        InstallApplication();
      } else {
        appState.store(DownloadFailed);
      }
      break;
    case status::kNoEngineUpdate:
      engineState.store(NoUpdate);
      statusChannel->SendStatus(code);
      break;
    case status::kNoAppUpdate:
      appState.store(NoUpdate);
      statusChannel->SendStatus(code);
      break;
    case status::kDiscarded:
      statusChannel->SendStatus(code);
      break;
    default:
      Log(Error, "unknown status code: %d", code);
      break;
  }
}

void UpdaterApp::InstallApplication() {
  if (downloadAgent->UseFullPackage()) {
    Handover();
    return;
  }
  appState.store(Installing);
  statusChannel->SendStatus(status::kInstallStarts, 0);
  int r = result::kInstallerFailed;
  try {
    r = installer->InstallPackage(downloadAgent->AppFile(), installInfo);
  } catch (const std::bad_alloc&) {
    Log(Error, "install failed: out of memory");
  }
  if (r == result::kRelaunchNeeded &&
      downloadAgent->WriteUpdateInfoFile(CFileOperation::MakeWorkPath(L"Update\\Update.xml"))) {
    relaunchPending = 1;
    return;
  }
  // A relaunch that cannot be handed its Update.xml is a failed install: 21.
  EndInstall(r);
}

void UpdaterApp::EndInstall(int result) {
  installResult.store(result);
  appState.store(result != 0 ? InstallFailed : Installed);
  statusChannel->SendStatus(status::kInstallEnded, result == 0 ? 1 : 0);
}

void UpdaterApp::Handover() {
  std::wstring appFile = downloadAgent->AppFile();
  // Sent only to a listening parent, which then owns the installation.
  if (statusChannel->SendStatus(status::kFullInstallerReady, downloadAgent->VersionCode())) {
    std::wstring target = CFileOperation::MakeWorkPath(L"ZemoraUpdate.exe");
    // A scanner may still hold the copy a previous hand-over left there.
    if (!CopyFileRetrying(appFile, target)) {
      Log(Error, "copy file from %S to %S failed: %d", appFile.c_str(), target.c_str(),
          static_cast<int>(GetLastError()));
      EndInstall(result::kInstallerFailed);
    }
    return;
  }
  appState.store(Installing);
  statusChannel->SendStatus(status::kInstallStarts, 0);
  int r = CheckInstallInputs(appFile, installInfo);
  if (r == result::kSuccess) {
    try {
      r = installer->InstallAppPackage(appFile, installInfo);
    } catch (const std::bad_alloc&) {
      Log(Error, "install failed: out of memory");
      r = result::kInstallerFailed;
    }
  }
  // A full installer names no version of its own: a signed statement does.
  Version installed;
  if (r == 0 && AcceptedReleaseVersion(installed) && !RememberInstalledVersion(installed)) {
    Log(Error, "cannot remember the installed version");
  }
  EndInstall(r);
}

void UpdaterApp::Finish() {
  statusChannel->Stop();
  // Released before it closes, so that the next updater does not find it abandoned.
  if (mutex) ReleaseMutex(mutex.get());
  mutex.reset();
  if (!downloadAgent || relaunchPending || reportSent) return;
  // A refused release statement is counted too: it is how the vendor sees
  // clients held back by a stale, replayed or forged reply.
  int refusal = downloadAgent->TrustRefusal();
  if (!downloadAgent->AppAvailable() && refusal == 0) return;
  reportSent = true;
  // Finish also runs from the destructor: nothing may escape it.
  try {
    int reportCode = refusal != 0 ? refusal : FailureReportCode(resultCode.load());
    std::wstring url =
        BuildFailureReportUrl(StatServiceBase(), reportCode, options.GetOption(L"channel"),
                              CStrOperation::Str2WStr(OsUtils::GetMacAddress()), installResult.load());
    std::string body;
    ZemoraHttpUtils::Get(url, body, nullptr, nullptr, 3, nullptr);
  } catch (const std::bad_alloc&) {
    Log(Error, "failure report not sent: out of memory");
  }
}

bool CheckOptions(UpdaterApp& app, int count, const wchar_t* const* arguments) {
  ParseOptions(count, arguments, app.options);
  if (!app.options.HasOption(L"parent") || !IsValidParent(app.options.GetOption(L"parent"))) {
    app.resultCode.store(result::kBadParent);
    return false;
  }
  app.updateInfoGiven = app.options.HasOption(L"update_info") ? 1 : 0;
  CFileOperation::MakeDocPath(L"");
  if (app.options.HasOption(L"update_path")) {
    app.updatePath = app.options.GetOption(L"update_path");
  } else {
    std::wstring path = RunningProgramPath();
    size_t slash = path.rfind(L'\\');
    app.updatePath = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  }
  return true;
}

}  // namespace zemora
