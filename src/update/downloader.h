// The update run's download agent: asks the update service what to update,
// holds the parsed update info, and fetches and verifies the offered package.
#pragma once

#include <cstdint>
#include <string>

#include "base/handles.h"
#include "shared/global_api.h"
#include "update/release_gate.h"
#include "update/run_context.h"
#include "update/update_check.h"
#include "update/update_info.h"

namespace zemora {

class CDownloader : public IMsgPumpReciever, public IUpdateCheck {
 public:
  explicit CDownloader(IRunContext& run);
  ~CDownloader() override;
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Obtains the update info (service or Update.xml), parses it and downloads
  // an offered application package. 0, 3 (request failed), 4 (unusable
  // update info) or 6 (download or verification failed).
  int CheckUpdate() override;
  // Takes the update info from `text`. 0 when it has no root element;
  // otherwise 1, or appAvailable where the full part is incomplete.
  int32_t ParseUpdateInfo(const std::string& text);
  // The whole file, or empty when it cannot be opened or read.
  static std::string ReadUpdateInfoFile(const std::wstring& path);
  // Writes the service's reply to `path`; 1 when written whole, else 0.
  int WriteUpdateInfoFile(const std::wstring& path) override;
  // Fetches the chosen package into the work folder's "Update\" folder; 1
  // when a file with the offered MD5 is there (AppFile then names it).
  int32_t Download();
  // 1 when every listed installed file has its expected MD5.
  int32_t MatchLocalChecksums();
  // Progress and end of the download under way.
  void OnPumpMessage(const PumpMessage* message) override;
  // The file name part of a package URL: the query cut off, then what
  // follows the last slash.
  static std::wstring GetFileNameFromUrl(const std::wstring& url);
  // Whether a package may be saved under `name`: letters, digits, ".", "_"
  // and "-", not starting with a dot, ending in a package extension.
  static bool IsSafePackageFileName(const std::wstring& name);

  // IUpdateCheck
  bool EngineAvailable() const override { return info.engineAvailable != 0; }
  bool AppAvailable() const override { return info.appAvailable != 0; }
  bool UseFullPackage() const override { return info.useFullPackage != 0; }
  int32_t VersionCode() const override { return info.versionCode; }
  std::wstring AppFile() const override { return appFile; }
  int TrustRefusal() const override { return gate.report; }

  const UpdateInfo& Info() const { return info; }
  // Offers a package without a reply (a probe, a test): as if parsed.
  void TakeUpdateInfo(const UpdateInfo& offered) { info = offered; }
  // The reply as the service sent it; empty when it came from Update.xml.
  const std::string& UpdateInfoText() const { return updateInfoText; }
  // Signalled once for each end of a download.
  HANDLE DoneEvent() const { return doneEvent.get(); }

 private:
  // The service's reply into updateInfoText; a result code on failure.
  int QueryUpdateInfo();
  // The signed-release gate; false (status and result set by the caller)
  // when the reply is refused. Remembers an accepted signed reply.
  bool PassGate();
  // True when `path` is what the statement signed for `facts` (always for an
  // unsigned reply).
  static bool MatchesSigned(const std::wstring& path, const SignedPackageFacts& facts);

  IRunContext& run;
  std::wstring appFile;
  UpdateInfo info;
  OstrelDownloader downloader;
  UniqueHandle doneEvent;
  std::string updateInfoText;
  ReleaseGate gate;
};

}  // namespace zemora
