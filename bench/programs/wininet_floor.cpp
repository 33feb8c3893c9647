// WinINet alone, the floor under the package download: one GET read in a
// plain loop into a file, without the downloader's thread, watch, resume or
// progress. Prints how long it took.
// Usage: wininet_floor URL TARGET PIECE_KB [ex]
//   TARGET "nul" keeps nothing (the cost of the file writes shows apart);
//   "ex" reads with InternetReadFileEx instead of InternetReadFile.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool ReadPiece(HINTERNET request, bool ex, char* buffer, DWORD size, DWORD* read) {
  if (!ex) return InternetReadFile(request, buffer, size, read) != FALSE;
  INTERNET_BUFFERSA piece = {};
  piece.dwStructSize = sizeof piece;
  piece.lpvBuffer = buffer;
  piece.dwBufferLength = size;
  if (!InternetReadFileExA(request, &piece, IRF_SYNC, 0)) return false;
  *read = piece.dwBufferLength;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  bool keep = _wcsicmp(argv[2], L"nul") != 0;
  DWORD pieceSize = static_cast<DWORD>(_wtoi(argv[3])) * 1024;
  bool ex = argc > 4 && wcscmp(argv[4], L"ex") == 0;
  if (pieceSize == 0) return 2;
  std::vector<char> piece(pieceSize);
  double start = Now();
  HINTERNET session = InternetOpenW(L"floor", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET request = session ? InternetOpenUrlW(session, argv[1], nullptr, 0,
                                                 INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD, 0)
                              : nullptr;
  HANDLE file = keep ? CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                     : nullptr;
  bool ok = request && (!keep || file != INVALID_HANDLE_VALUE);
  unsigned long long total = 0;
  for (DWORD read = 0; ok; total += read) {
    ok = ReadPiece(request, ex, piece.data(), pieceSize, &read);
    if (!ok || read == 0) break;
    DWORD written = 0;
    ok = !keep || (WriteFile(file, piece.data(), read, &written, nullptr) && written == read);
  }
  if (keep && file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (request) InternetCloseHandle(request);
  if (session) InternetCloseHandle(session);
  std::printf("ok=%d bytes=%llu seconds=%.3f\n", ok ? 1 : 0, total, Now() - start);
  return ok ? 0 : 1;
}
