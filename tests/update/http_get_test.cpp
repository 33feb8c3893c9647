// The HTTP GET against a loopback server in this process: bodies, statuses,
// malformed URLs and the redirects it may follow.
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "redirect_policy.h"
#include "shared/global_api.h"
#include "transfer_helpers.h"

namespace zemora {

namespace {

// Each case starts from a stale body and a status of -1, so the checks also show that Get
// overwrites the status. A status of 0 marks the cases where no reply status was read at all.
TEST(HttpGetTest, AnswersTheBodyOfA2xxReplyAndFailsOtherwise) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  std::string big = Pattern(300000);
  server.Route("/ok", {200, "<update/>"});
  server.Route("/big", {200, big});
  server.Route("/error", {500, "broken"});
  // The /cut route declares its full Content-Length but closes after 1000 body bytes, so a 200
  // status with a short body must still fail.
  server.Route("/cut", LoopbackRoute{200, big, 1000});
  // The CRLF case must fail before anything reaches the server; the request log checked below
  // confirms it.
  struct {
    std::wstring url;
    bool succeeds;
    int status;
    std::string body;
  } cases[] = {
      {server.Url("/ok?a=1&b="), true, 200, "<update/>"},
      {server.Url("/ok?channel=a b"), true, 200, "<update/>"},
      {server.Url("/ok?x=1\r\nX-Injected: 1"), false, 0, ""},
      {server.Url("/big"), true, 200, big},
      {server.Url("/error"), false, 500, ""},
      {server.Url("/missing"), false, 404, ""},
      {server.Url("/cut"), false, 200, ""},
      {L"http://127.0.0.1:" + std::to_wstring(ClosedLoopbackPort()) + L"/ok", false, 0, ""},
      {L"", false, 0, ""},
      {L"not a url", false, 0, ""},
      {L"ftp://127.0.0.1/ok", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    std::string body = "stale";
    int status = -1;
    std::string headers;
    int result = ZemoraHttpUtils::Get(c.url, body, &status, &headers, 3, nullptr);
    // Get returns 0 on success, and the failing value is printed to help tell the failures apart.
    EXPECT_EQ(result == 0, c.succeeds) << result;
    EXPECT_EQ(status, c.status);
    if (c.succeeds) {
      EXPECT_EQ(body, c.body);
      // headers receives the raw response head, so the server's Content-Length line must appear in
      // it.
      EXPECT_NE(headers.find("Content-Length:"), std::string::npos);
    }
  }
  // Only the first two targets are checked by position: the raw query passes unchanged, while the
  // space in the channel value is sent as %20.
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/ok?a=1&b=");
  EXPECT_EQ(requests[1], "/ok?channel=a%20b");
  // No logged target holds a line feed, so the CRLF URL never put an extra header line on the
  // wire.
  for (const std::string& request : requests) EXPECT_EQ(request.find('\n'), std::string::npos);
}

TEST(HttpGetTest, RedirectsAreFollowedAFewTimesAndNeverOutOfHttps) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  server.Route("/ok", {200, "<update/>"});
  // /absolute redirects by full URL to /relative, which redirects by path to /ok, so one call
  // follows one hop of each kind.
  server.Route("/absolute", RedirectTo(Narrow(server.Url("/relative"))));
  server.Route("/relative", RedirectTo("/ok"));
  // /loop redirects to itself forever, which only a limit on redirects can stop.
  server.Route("/loop", RedirectTo("/loop"));
  server.Route("/ftp", RedirectTo("ftp://127.0.0.1/ok"));
  struct {
    const char* path;
    int result;
    DWORD error;
  } cases[] = {
      {"/absolute", 0, 0},
      {"/loop", 2, ERROR_HTTP_REDIRECT_FAILED},
      {"/ftp", 2, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body;
    int result = ZemoraHttpUtils::Get(server.Url(c.path), body, nullptr, nullptr, 3, nullptr);
    // GetLastError is read right after Get, before any other call can change it, and a success
    // must leave it at 0.
    DWORD error = GetLastError();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(body, c.result == 0 ? "<update/>" : "");
    EXPECT_EQ(error, c.error);
  }
  // The first redirect and ten more, then no further request.
  std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/loop"), 11);

  // The rule itself, for what a loopback server without TLS cannot show.
  struct {
    const wchar_t* first;
    const wchar_t* next;
    bool follows;
  } rules[] = {
      {L"https://a/x", L"https://b/y", true},  {L"HTTPS://a/x", L"HtTpS://b/y", true},
      {L"https://a/x", L"http://a/y", false},  {L"https://a/x", L"ftp://a/y", false},
      {L"http://a/x", L"https://a/y", true},   {L"http://a/x", L"http://b/y", true},
      {L"http://a/x", L"file:///c:/y", false}, {L"http://a/x", L"no scheme", false},
  };
  // Schemes are compared without case. An https page may only move to https, an http page may move
  // to http or https, and any other or missing scheme is refused.
  for (const auto& r : rules) {
    EXPECT_EQ(MayFollowRedirect(r.first, r.next), r.follows)
        << Narrow(r.first) << " " << Narrow(r.next);
  }
}

}  // namespace

}  // namespace zemora
