/*
 * Gives the transfer tests repeatable pseudo-random bodies, their MD5 through a throwaway file,
 * and a recorder that pumps messages on the calling thread until the downloader's end messages
 * have come.
 */
#include "transfer_helpers.h"

#include <windows.h>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace zemora {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte of each 32-bit state, since the low bits of this linear congruential step
    // cycle quickly.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring Md5Of(const std::string& bytes) {
  TempFolder temp;
  WriteFileBytes(temp / L"f", bytes);
  return CMD5Checksum::GetMD5(temp / L"f");
}

LoopbackRoute RedirectTo(const std::string& location) {
  LoopbackRoute route{302, "moved"};
  route.location = location;
  return route;
}

void PumpRecorder::WaitForEnds(size_t ends) {
  DWORD start = GetTickCount();
  while (EndCodes().size() < ends && GetTickCount() - start < 60000) {
    Sleep(10);
    MsgPumpManager::Instance().DoProccess();
  }
  // Twenty more 10 ms pumps, about 200 ms, give a late surplus end time to land.
  for (int i = 0; i < 20; ++i) {
    Sleep(10);
    MsgPumpManager::Instance().DoProccess();
  }
}

std::vector<int32_t> PumpRecorder::EndCodes() const {
  std::vector<int32_t> ends;
  for (const PumpMessage& m : messages) {
    if (m.code != ePumpMsg_Progress && m.code != ePumpMsg_Retrying) ends.push_back(m.code);
  }
  return ends;
}

}  // namespace zemora
