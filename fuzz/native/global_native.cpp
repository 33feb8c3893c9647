// Native stand-ins for global.dll, the log, the service configuration, the
// folder operations and the 7z extractor, as the fuzzed code calls them.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <vector>

#include "archive/seven_zip_extract.h"
#include "base/service_config.h"
#include "base/text.h"
#include "incremental/folder_ops.h"
#include "log/log.h"
#include "native_files.h"
#include "shared/global_api.h"
#include "update/update_info_file.h"

// One instance shared by the HTTP, MD5, update-info and downloader functions below;
// update_info_fuzzer.cpp resets it by assignment at the start of each run.
FakeService& Service() {
  static FakeService service;
  return service;
}

namespace zemora {
// Formatted for real, so that a bad argument list shows under the sanitizers.
void Log(LogLevel, const char* format, ...) {
  // vsnprintf cuts off text longer than the buffer, and the formatted line is then discarded.
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
}

std::wstring UpdateServiceBase() { return L"https://update.zemora.example"; }
std::wstring StatServiceBase() { return L"http://stat.zemora.example"; }
std::wstring RomSiteBase() { return L"http://rom.zemora.example"; }
unsigned long DeleteFolderTree(const std::wstring&) { return 0; }
}  // namespace zemora

// On POSIX a backslash is an ordinary character, so the relative path a\b under
// /tmp/zemora-fuzz-42/ names the single file "work\a\b" inside the scratch folder.
std::wstring CFileOperation::MakeWorkPath(const std::wstring& relativePath) {
  return zemora::ThreadAnsiToWide(ScratchFolder()) + L"work\\" + relativePath;
}

// Every file reports the configured MD5, so that one setting decides what each checksum check
// sees.
std::wstring CMD5Checksum::GetMD5(const std::wstring&) { return Service().fileMd5; }

uint32_t Crc32Utils::CRC32(uint32_t seed, const void* data, uint32_t length) {
  static uint32_t table[256];
  // table[0] is 0 for this polynomial but table[1] is not, so table[1] marks a filled table; the
  // table is filled on the first call.
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  // Inverting the seed on entry and the result on exit lets calls chain: CRC32(CRC32(0, a), b)
  // equals the CRC of a followed by b. CRC32(0, "123456789", 9) gives the check value 0xCBF43926.
  uint32_t crc = ~seed;
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

int ZemoraHttpUtils::Get(const std::wstring&, std::string& body, int*, std::string*, int,
                         const void*) {
  // Returns 1 when the query is set to fail, otherwise 0 with the reply as body; the status and
  // header arguments are left untouched.
  if (Service().queryFails) return 1;
  body = Service().reply;
  return 0;
}

// Reading Update.xml yields the same text as the query, and writing stores nothing.
std::string zemora::ReadUpdateInfoText(const std::wstring&) { return Service().reply; }
int zemora::WriteUpdateInfoText(const std::wstring&, const std::string&) { return 1; }

// The pump delivers on the thread that calls DoProccess, as the real one.
IMsgPumpReciever::~IMsgPumpReciever() = default;

struct MsgPump::State {
  std::vector<IMsgPumpReciever*> observers;
};

struct MsgPumpManager::State {
  std::deque<std::pair<MsgPump*, PumpMessage>> queue;
};

MsgPump::MsgPump() : state(new State) {}
// Queued messages for this pump are dropped before it is freed, so DoProccess never delivers to a
// destroyed pump.
MsgPump::~MsgPump() {
  MsgPumpManager::Instance().Forget(this);
  delete state;
}
void MsgPump::AddObserver(IMsgPumpReciever* observer) { state->observers.push_back(observer); }
void MsgPump::RemoveObserver(IMsgPumpReciever* observer) {
  auto& list = state->observers;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}
// Only queues the message; observers hear nothing until MsgPumpManager::DoProccess runs.
void MsgPump::Post(const PumpMessage& message) { MsgPumpManager::Instance().Enqueue(this, message); }
void MsgPump::Deliver(const PumpMessage& message) {
  for (IMsgPumpReciever* observer : state->observers) observer->OnPumpMessage(&message);
}

MsgPumpManager::MsgPumpManager() : state(new State) {}
MsgPumpManager& MsgPumpManager::Instance() {
  static MsgPumpManager manager;
  return manager;
}
// Drains until empty, so messages posted during delivery are delivered in the same call, in
// posting order across all pumps.
void MsgPumpManager::DoProccess() {
  while (!state->queue.empty()) {
    // The pair is copied out before pop_front destroys the entry.
    auto [pump, message] = state->queue.front();
    state->queue.pop_front();
    pump->Deliver(message);
  }
}
void MsgPumpManager::Enqueue(MsgPump* pump, const PumpMessage& message) {
  state->queue.emplace_back(pump, message);
}
void MsgPumpManager::Forget(MsgPump* pump) {
  auto& queue = state->queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [pump](const auto& entry) { return entry.first == pump; }),
              queue.end());
}

struct OstrelDownloader::State {};
OstrelDownloader::OstrelDownloader(bool) : state(nullptr) {}
OstrelDownloader::~OstrelDownloader() = default;
void OstrelDownloader::SetDownloadInfo(const std::wstring&, const std::wstring&,
                                       eDownloadDataType) {}
// Queues each configured message, then the end code with total and done 0. None is delivered
// before DoProccess, and the result is always 0.
int OstrelDownloader::Start(int, int, int) {
  for (const PumpMessage& message : Service().messages) Post(message);
  Post(PumpMessage{Service().endCode, 0, 0});
  return 0;
}
void OstrelDownloader::SetMaxSize(uint64_t) {}
// Cancel changes nothing, so messages already queued are still delivered.
void OstrelDownloader::Cancel() {}

namespace zemora {

// Stands for the 7z reader, which is not part of this build: a sub-package's
// bytes are taken as the manifest it would unpack, so the container loader
// hands fuzzed manifests on to the manifest parser.
namespace {
class ManifestExtractor : public I7zExtract {
 public:
  HRESULT ExtractToFolder(const void* data, UINT32 size, const wchar_t* folder) override {
    // A null folder counts as empty, so the bytes then go to "config\setup.xml" relative to the
    // working directory.
    std::wstring path = std::wstring(folder ? folder : L"") + L"config\\setup.xml";
    WriteWholeFile(zemora::WideToThreadAnsi(path), static_cast<const uint8_t*>(data), size);
    return 0;
  }
  // Frees the extractor, which must not be used afterwards.
  HRESULT Release() override {
    delete this;
    return 0;
  }
};
}  // namespace

I7zExtract* Create7zExtractor() { return new ManifestExtractor; }

}  // namespace zemora
