// Which update service addresses a query may go to.
#include <gtest/gtest.h>

#include "base/service_config.h"

namespace zemora {

namespace {

// https passes for any host. Plain http passes only for 127.x.y.z with four in-range parts,
// localhost in any case, or [::1], each with or without a port. A loopback name followed by more
// host, userinfo before "@", an out-of-range or missing part, other schemes, and https with no
// host are all refused.
TEST(ServiceConfigTest, PlainHttpOnlyOnLoopback) {
  struct {
    const wchar_t* base;
    bool secure;
  } cases[] = {
      {L"https://update.zemora.example", true},
      {L"HTTPS://update.zemora.example:8443", true},
      {L"http://127.0.0.1:8765", true},
      {L"http://127.10.20.30", true},
      {L"http://localhost:80", true},
      {L"http://LOCALHOST", true},
      {L"http://[::1]:8080", true},
      {L"http://update.zemora.example", false},
      {L"http://10.0.0.1:8765", false},
      {L"http://128.0.0.1", false},
      {L"http://127.0.0.1.evil.example", false},
      {L"http://127.0.0.1@evil.example", false},
      {L"http://localhost.evil.example", false},
      {L"http://127.0.0.256", false},
      {L"http://127.0.0", false},
      {L"http://[::2]", false},
      {L"ftp://127.0.0.1", false},
      {L"https://", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecureServiceBase(c.base), c.secure) << c.base;
}

}  // namespace

}  // namespace zemora
