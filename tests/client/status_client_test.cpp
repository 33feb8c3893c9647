// The status client library against the real status server: what Follow
// hands over, and when it follows a relaunched updater.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "status_fixture.h"

namespace zemora {

namespace {

using statusclient::FollowEnd;
using statusclient::FollowEvents;
using statusclient::FollowOptions;

// The pipe name carries this process's id, so no server is listening on it.
TEST(StatusClientTest, NoServerIsReportedWithTheFullName) {
  FollowOptions options;
  options.pipe = L"zemora-nobody-" + std::to_wstring(GetCurrentProcessId());
  options.waitMs = 100;
  std::wstring reported;
  uint32_t error = 0;
  bool connected = false;
  FollowEvents events;
  events.noServer = [&](const std::wstring& pipe, uint32_t systemError) {
    reported = pipe;
    error = systemError;
  };
  events.connected = [&](const std::wstring&) { connected = true; };
  StatusPipeClient client;
  EXPECT_EQ(client.Follow(options, events), FollowEnd::NoServer);
  EXPECT_EQ(reported, L"\\\\.\\pipe\\" + options.pipe);
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // connected must not fire when no server could be reached.
  EXPECT_FALSE(connected);
}

// Both states are set before Start, so the first poll replies already carry them.
TEST_F(StatusChannelTest, FollowPollsBothStatesAndStopsWhenTold) {
  host.engineState = NoUpdate;
  host.appState = Downloading;
  Start();
  FollowOptions options;
  options.pipe = host.pipeName;
  options.pollMs = 20;
  std::vector<StatusPacket> seen;
  FollowEvents events;
  // Returning false on the second packet asks Follow to stop, which makes it end with Stopped
  // after exactly two packets.
  events.packet = [&](const StatusPacket& packet) {
    seen.push_back(packet);
    return seen.size() < 2;
  };
  StatusPipeClient client;
  EXPECT_EQ(client.Follow(options, events), FollowEnd::Stopped);
  ASSERT_EQ(seen.size(), 2u);
  // The poll asks for both states: 1008 carries the engine state, then 1009 carries the app state.
  EXPECT_EQ(seen[0].code, 1008);
  EXPECT_EQ(seen[0].parameter, NoUpdate);
  EXPECT_EQ(seen[1].code, 1009);
  EXPECT_EQ(seen[1].parameter, Downloading);
}

// The first updater announces 2019 and goes; replies to the polls that
// arrive after it must not hide the announcement.
TEST_F(StatusChannelTest, FollowConnectsToTheNewUpdaterAfter2019) {
  // Both markers are negative, so they cannot be mistaken for the positive status codes recorded
  // in the same list.
  const int32_t kConnected = -1, kClosed = -2;
  for (bool followRelaunch : {true, false}) {
    SCOPED_TRACE(followRelaunch ? "following" : "not following");
    FollowOptions options;
    options.pipe = host.pipeName;
    options.pollMs = 20;
    options.followRelaunch = followRelaunch;
    std::vector<int32_t> events;  // codes, kConnected and kClosed in order
    FollowEvents report;
    report.connected = [&](const std::wstring&) { events.push_back(kConnected); };
    report.closed = [&] { events.push_back(kClosed); };
    report.packet = [&](const StatusPacket& packet) {
      events.push_back(packet.code);
      return true;
    };
    FollowEnd end = FollowEnd::Stopped;
    StatusPipeClient client;
    // Follow starts on its own thread before the server, so it has to wait for the pipe to appear.
    std::thread follower([&] { end = client.Follow(options, report); });
    Start();
    // The first server sends 2019. After 200 ms of polling, the channel is replaced with a fresh
    // one; when following, that one is started and sends 2012, which must reach the same Follow
    // call.
    SendWhenConnected(*channel, 2019);
    Sleep(200);
    channel = MakeChannel();
    if (followRelaunch) {
      Start();
      SendWhenConnected(*channel, 2012);
      channel = MakeChannel();
    }
    follower.join();

    // In both modes Follow ends with Closed once the last server is gone.
    EXPECT_EQ(end, FollowEnd::Closed);
    std::vector<int32_t> connections;
    // Keeps only the connect and close markers, so their order can be compared by itself.
    for (int32_t e : events) {
      if (e == kConnected || e == kClosed) connections.push_back(e);
    }
    std::vector<int32_t> expected = {kConnected, kClosed};
    if (followRelaunch) expected = {kConnected, kClosed, kConnected, kClosed};
    EXPECT_EQ(connections, expected);
    // After the 2019 announcement a 1008 poll reply must still arrive before the next close,
    // proving that the announcement did not end the reading early.
    auto announced = std::find(events.begin(), events.end(), 2019);
    ASSERT_NE(announced, events.end());
    auto reply = std::find_if(announced, events.end(), [](int32_t e) { return e == 1008; });
    EXPECT_LT(reply, std::find(announced, events.end(), kClosed)) << "no reply after 2019";
    // 2012 comes only from the relaunched server, so it appears once when following and never
    // otherwise.
    EXPECT_EQ(std::count(events.begin(), events.end(), 2012), followRelaunch ? 1 : 0);
  }
}

}  // namespace

}  // namespace zemora
