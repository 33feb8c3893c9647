// The C interface against the real status server: no server, a whole run, a
// relaunch and a cancel, seen through the callbacks and their context.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "status_fixture.h"
#include "zemora_status.h"

namespace zemora {

namespace {

// What the callbacks saw, in order: packets as (code, parameter, has), and
// events as (-event, error, 0).
struct Seen {
  struct Entry {
    int32_t a, b, c;
    bool operator==(const Entry& o) const { return a == o.a && b == o.b && c == o.c; }
  };
  std::vector<Entry> entries;
  int32_t stopAfter = 0;  // stop once this status code came; 0: never

  std::vector<Entry> StatusPackets() const {
    std::vector<Entry> out;
    for (const Entry& e : entries) {
      // Only codes of 2000 and above count as status packets, so state replies such as 1008 and
      // 1009 land in neither list.
      if (e.a >= 2000) out.push_back(e);
    }
    return out;
  }
  std::vector<int32_t> Events() const {
    std::vector<int32_t> out;
    for (const Entry& e : entries) {
      if (e.a < 0) out.push_back(-e.a);
    }
    return out;
  }
};

int32_t ZEMORA_STATUS_CALL OnPacket(void* context, int32_t code, int32_t parameter,
                                    int32_t hasParameter) {
  Seen* seen = static_cast<Seen*>(context);
  seen->entries.push_back({code, parameter, hasParameter});
  // Returning 0 for the code held in stopAfter is what ends the follow with
  // ZEMORA_STATUS_END_STOPPED in the test below. Every other code returns 1, so the follow goes
  // on.
  return code == seen->stopAfter ? 0 : 1;
}

void ZEMORA_STATUS_CALL OnEvent(void* context, int32_t event, uint32_t error) {
  // The event is negated so that it stays apart from packets in the same ordered list; its error
  // goes in b.
  static_cast<Seen*>(context)->entries.push_back({-event, static_cast<int32_t>(error), 0});
}

class CApiTest : public StatusChannelTest {
 protected:
  // A test that calls FollowInBackground must call Join before the fixture ends, because the
  // thread uses client, seen and end.
  CApiTest() : client(zemora_status_create()) {}
  ~CApiTest() override { zemora_status_destroy(client); }

  // Follows on a thread of its own; Join() returns how it ended.
  void FollowInBackground(int32_t followRelaunch) {
    follower = std::thread([this, followRelaunch] {
      // The result is stored in end and read only after join, which orders the write before the
      // read.
      end = zemora_status_follow(client, host.pipeName.c_str(), 10000, 0, followRelaunch,
                                 OnPacket, OnEvent, &seen);
    });
  }
  int32_t Join() {
    follower.join();
    return end;
  }

  zemora_status_client* client;
  Seen seen;
  std::thread follower;
  int32_t end = -100;
};

TEST(CApiNoServerTest, NoPipeEndsWithNoServerAndTheSystemError) {
  zemora_status_client* client = zemora_status_create();
  Seen seen;
  // The process id keeps the name apart from other runs, so no server answers it.
  std::wstring pipe = L"zemora-c-nobody-" + std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(zemora_status_follow(client, pipe.c_str(), 100, 0, 1, OnPacket, OnEvent, &seen),
            ZEMORA_STATUS_END_NO_SERVER);
  ASSERT_EQ(seen.entries.size(), 1u);
  // Exactly one event and no packets arrive, and the event carries 2, the system's file-not-found
  // error.
  EXPECT_TRUE((seen.entries[0] == Seen::Entry{-ZEMORA_STATUS_EVENT_NO_SERVER, 2, 0}));
  // All-null arguments are refused before anything else is done.
  EXPECT_EQ(zemora_status_follow(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
            ZEMORA_STATUS_END_BAD_ARGUMENT);
  zemora_status_destroy(client);
}

TEST_F(CApiTest, AWholeRunArrivesInOrderWithItsParameters) {
  host.appState = Checking;
  FollowInBackground(1);
  Start();
  // SendWhenConnected waits for the client to connect, so the first packet is not lost.
  SendWhenConnected(*channel, 2009);
  const std::vector<std::pair<int32_t, int32_t>> run = {
      {2009, 50}, {2010, 1}, {2015, 0}, {2016, 1}};
  for (const auto& packet : run) EXPECT_TRUE(channel->SendStatus(packet.first, packet.second));
  EXPECT_TRUE(channel->SendStatus(2011));
  // The pause lets the client read everything before reset closes the channel, which it then
  // reports as ZEMORA_STATUS_END_CLOSED.
  Sleep(200);
  channel.reset();
  EXPECT_EQ(Join(), ZEMORA_STATUS_END_CLOSED);

  // The list starts with a 2003 packet that the test never sends itself. Packets sent without a
  // parameter have has set to 0, and the run's packets have it set to 1.
  std::vector<Seen::Entry> expected = {{2003, 0, 0}, {2009, 0, 0}};
  for (const auto& packet : run) expected.push_back({packet.first, packet.second, 1});
  expected.push_back({2011, 0, 0});
  EXPECT_EQ(seen.StatusPackets(), expected);
  EXPECT_EQ(seen.Events(), (std::vector<int32_t>{ZEMORA_STATUS_EVENT_CONNECTED,
                                                 ZEMORA_STATUS_EVENT_CLOSED}));
  // Both states, asked for on connecting.
  auto has = [&](Seen::Entry e) {
    return std::find(seen.entries.begin(), seen.entries.end(), e) != seen.entries.end();
  };
  // The search covers all entries, because these replies fall outside StatusPackets.
  EXPECT_TRUE(has({1008, Checking, 1}));
  EXPECT_TRUE(has({1009, Checking, 1}));
}

TEST_F(CApiTest, ARelaunchIsFollowedOnlyWhenAskedFor) {
  for (int32_t followRelaunch : {1, 0}) {
    SCOPED_TRACE(followRelaunch);
    seen = Seen();
    FollowInBackground(followRelaunch);
    Start();
    SendWhenConnected(*channel, 2019);
    Sleep(200);
    // Replacing the channel ends the first connection. With followRelaunch set to 1, the client
    // connects again and shows a second connected and closed pair, and its last packet is 2012
    // instead of 2019.
    channel = MakeChannel();
    if (followRelaunch) {
      Start();
      SendWhenConnected(*channel, 2012);
      channel = MakeChannel();
    }
    EXPECT_EQ(Join(), ZEMORA_STATUS_END_CLOSED);
    std::vector<int32_t> connection = {ZEMORA_STATUS_EVENT_CONNECTED, ZEMORA_STATUS_EVENT_CLOSED};
    std::vector<int32_t> expected = connection;
    if (followRelaunch) expected.insert(expected.end(), connection.begin(), connection.end());
    EXPECT_EQ(seen.Events(), expected);
    std::vector<Seen::Entry> packets = seen.StatusPackets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().a, followRelaunch ? 2012 : 2019);
  }
}

TEST_F(CApiTest, TheCallbackAndCancelBothStopAFollow) {
  seen.stopAfter = 2003;
  FollowInBackground(1);
  Start();
  SendWhenConnected(*channel, 2009);
  EXPECT_EQ(Join(), ZEMORA_STATUS_END_STOPPED);
  // 2003 is the last packet seen: nothing is delivered after the callback asks to stop.
  EXPECT_EQ(seen.StatusPackets().back().a, 2003);

  // Cancelled from another thread while it waits for a pipe that never comes.
  zemora_status_client* waiting = zemora_status_create();
  std::thread canceller([waiting] {
    Sleep(200);
    zemora_status_cancel(waiting);
  });
  ULONGLONG begin = GetTickCount64();
  // The follow may wait up to 60 seconds, but the cancel after 200 ms must end it in under 10
  // seconds. The callbacks and context may be null.
  EXPECT_EQ(zemora_status_follow(waiting, L"zemora-c-never", 60000, 0, 1, nullptr, nullptr,
                                 nullptr),
            ZEMORA_STATUS_END_STOPPED);
  EXPECT_LT(GetTickCount64() - begin, 10000u);
  canceller.join();
  zemora_status_destroy(waiting);
}

TEST(CApiDescribeTest, CodesAndStatesInWords) {
  struct Case {
    int32_t code, parameter;
    const wchar_t* words;
  };
  // For 2010 the parameter picks between success and failure wording. An unknown state (99) and an
  // unknown code (4242) both get the same fallback sentence.
  const Case cases[] = {
      {2003, 0, L"Checking for updates\x2026"},
      {2010, 1, L"The update is downloaded and verified."},
      {2010, 0, L"The update could not be downloaded."},
      {2016, 0, L"The update could not be installed."},
      {1009, Installed, L"The new version is installed."},
      {1008, NoUpdate, L"The flashing engine is up to date."},
      {1009, 99, L"The updater reported something unknown."},
      {4242, 0, L"The updater reported something unknown."},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(zemora_status_describe(c.code, c.parameter), c.words) << c.code << " " << c.parameter;
  }
}

}  // namespace

}  // namespace zemora
