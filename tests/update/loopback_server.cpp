/*
 * Serves canned HTTP/1.0 replies on an ephemeral loopback port from one background thread, which
 * accepts and serves one connection at a time. The constructor starts Winsock, binds the port and
 * starts the accept thread. The destructor signals the stopping event and closes the listener,
 * which ends any pause and the blocked accept, then waits for the thread. The routes and the
 * request log are shared between the test thread and the server thread under one critical section.
 * Each route can shape its reply with a trickled head, a body cut short, one pause mid-body or a
 * delay per chunk.
 */
#include "loopback_server.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace zemora {

namespace {

// A function-local static starts Winsock on first use and cleans it up at process exit; both the
// server and ClosedLoopbackPort call this first.
void EnsureWinsock() {
  static struct WinsockUser {
    WinsockUser() {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
  } winsock;
}

SOCKET ListenOnLoopback(unsigned short* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and getsockname then reads back which one it chose.
  address.sin_port = 0;
  int size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(address.sin_port);
  return s;
}

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    // Each send is capped at 1 MiB so its length fits the int that send takes. A short send
    // advances by what was actually sent.
    int sent = send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other status still gets a reason phrase, so the status line stays well formed.
    default: return "Status";
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  EnsureWinsock();
  InitializeCriticalSection(&lock);
  stopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  listener = ListenOnLoopback(&port);
  // Without a listener no thread is started, and ok() reports the failure.
  if (listener != INVALID_SOCKET) thread = CreateThread(nullptr, 0, AcceptThread, this, 0, nullptr);
}

LoopbackServer::~LoopbackServer() {
  // Setting the event first makes any Pause in progress return false at once, so Serve abandons
  // its reply. Closing the listener then makes the pending accept fail, and the thread leaves its
  // loop.
  SetEvent(stopping);
  if (listener != INVALID_SOCKET) closesocket(listener);
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(stopping);
  DeleteCriticalSection(&lock);
}

void LoopbackServer::Route(const std::string& target, const LoopbackRoute& route) {
  EnterCriticalSection(&lock);
  routes[target] = route;
  LeaveCriticalSection(&lock);
}

std::wstring LoopbackServer::Base() const { return L"http://127.0.0.1:" + std::to_wstring(port); }

std::vector<std::string> LoopbackServer::Requests() {
  EnterCriticalSection(&lock);
  // A copy is returned so the caller can read it while the server thread keeps appending.
  std::vector<std::string> copy = requests;
  LeaveCriticalSection(&lock);
  return copy;
}

DWORD WINAPI LoopbackServer::AcceptThread(void* self) {
  LoopbackServer* server = static_cast<LoopbackServer*>(self);
  for (;;) {
    SOCKET client = accept(server->listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) break;  // the listener was closed
    server->Serve(client);
    closesocket(client);
  }
  return 0;
}

// Returns true when the full wait passed, and false as soon as the server is stopping.
bool LoopbackServer::Pause(DWORD ms) { return WaitForSingleObject(stopping, ms) == WAIT_TIMEOUT; }

void LoopbackServer::Serve(SOCKET client) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head, or until 64 KiB have arrived. Bytes after the
  // head are ignored.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, got);
  }
  size_t first = head.find(' ');
  size_t second = first == std::string::npos ? first : head.find(' ', first + 1);
  if (second == std::string::npos) return;
  // The target is the text between the first and second spaces of the request line; for example,
  // "GET /ok?a=1 HTTP/1.1" gives "/ok?a=1".
  std::string target = head.substr(first + 1, second - first - 1);

  EnterCriticalSection(&lock);
  // Every target is logged, even one with no route, so tests see exactly what the client asked
  // for.
  requests.push_back(target);
  auto found = routes.find(target);
  // Failing an exact match, the part before '?' is tried, so "/ok?a=1&b=" is served by the "/ok"
  // route.
  if (found == routes.end()) found = routes.find(target.substr(0, target.find('?')));
  LoopbackRoute route;
  bool known = found != routes.end();
  if (known) route = found->second;
  LeaveCriticalSection(&lock);
  if (!known) {
    route.status = 404;
    route.body = "not found";
  }

  std::string response = "HTTP/1.0 " + std::to_string(route.status) + " " + Reason(route.status) +
                         "\r\nContent-Length: " + std::to_string(route.body.size()) +
                         "\r\nConnection: close\r\n";
  if (!route.location.empty()) response += "Location: " + route.location + "\r\n";
  response += "\r\n";
  // With a per-byte delay, the head goes out one byte at a time with a pause after each byte;
  // otherwise it is sent whole on the next line.
  for (size_t i = 0; route.delayPerHeadByteMs && i < response.size(); ++i) {
    if (!SendAll(client, &response[i], 1) || !Pause(route.delayPerHeadByteMs)) return;
  }
  if (!route.delayPerHeadByteMs && !SendAll(client, response.data(), response.size())) return;
  // cutAfter defaults to the largest size_t, so the whole body is sent. A smaller value ends the
  // body early while Content-Length still announces the full size.
  size_t limit = std::min(route.cutAfter, route.body.size());
  size_t sent = 0;
  bool paused = false;
  while (sent < limit) {
    size_t piece = std::min(route.chunk, limit - sent);
    // Shortens the piece so it ends exactly at pauseAfter. For example, with a chunk of 65536,
    // pauseAfter of 102400 and 65536 already sent, the piece becomes 36864. The default pauseAfter
    // is never reached.
    if (!paused && sent + piece > route.pauseAfter) piece = route.pauseAfter - sent;
    if (piece > 0 && !SendAll(client, route.body.data() + sent, piece)) return;
    sent += piece;
    // The pause happens only once, because paused stays set afterwards.
    if (!paused && sent == route.pauseAfter) {
      paused = true;
      if (!Pause(route.pauseMs)) return;
    }
    if (route.delayPerChunkMs && !Pause(route.delayPerChunkMs)) return;
  }
  // Shutting down the send side marks the end of the reply before the accept loop closes the
  // socket.
  shutdown(client, SD_SEND);
}

unsigned short ClosedLoopbackPort() {
  EnsureWinsock();
  unsigned short port = 0;
  SOCKET s = ListenOnLoopback(&port);
  // The socket is closed right after binding, so the port it was given has no listener.
  closesocket(s);
  return port;
}

}  // namespace zemora
