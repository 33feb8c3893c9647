// Who gets to use the status pipe: a name someone else made first is not
// served, the client trusts only a server of its own user, and a client that
// waits before the run begins misses none of its packets.
#include "status_fixture.h"

#include <thread>
#include <vector>

#include "status/pipe_identity.h"

namespace zemora {

namespace {

using statusclient::FollowEnd;
using statusclient::FollowEvents;
using statusclient::FollowOptions;

// A squatter that leaves room for more instances would let the updater make
// a second one, and clients could reach either. Windows refuses the
// first-instance request itself; Wine ignores it, so the server's own check
// on the instance it got is what refuses here. (A squatter with one instance
// is refused by the system on both: see status_channel_test.cpp.)
TEST_F(StatusChannelTest, ANameSomeoneElseCreatedFirstIsNotServed) {
  UniqueFile squatter(CreateNamedPipeW(host.pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                       4096, 0, nullptr));
  ASSERT_TRUE(squatter.valid());
  channel->StartThread();
  for (int i = 0; i < 500 && host.storedCode.load() == -1; ++i) Sleep(10);
  EXPECT_EQ(host.storedCode.load(), 2);
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_FALSE(channel->SendStatus(2003));
  std::string log = StoppedLog();
  EXPECT_NE(log.find("[ERRO] create pipe failed: 5\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERRO] pipe name is served by another process: "), std::string::npos) << log;
}

TEST_F(StatusChannelTest, TheClientTrustsOnlyAServerOfItsOwnUser) {
  Start();
  UniqueFile pipe(CreateFileW(host.pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                              nullptr));
  ASSERT_TRUE(pipe.valid());
  std::vector<uint8_t> ownUser;
  ASSERT_TRUE(CurrentUserSid(&ownUser));
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  EXPECT_TRUE(statusclient::ServerRunsAs(pipe.get(), ownUser.data()));
  EXPECT_FALSE(statusclient::ServerRunsAs(pipe.get(), system));
}

// The main application starts the updater and is waiting before its pipe
// exists: it must see the run's first packets, not only what follows.
TEST_F(StatusChannelTest, AClientWaitingBeforeTheStartSeesTheFirstPackets) {
  channel = std::make_unique<StatusChannel>(host, 5000, 5000);
  std::vector<int32_t> codes;
  FollowEnd end = FollowEnd::NoServer;
  StatusPipeClient client;
  std::thread follower([&] {
    FollowOptions options;
    options.pipe = host.pipeName;
    options.waitMs = 10000;
    FollowEvents events;
    events.packet = [&](const StatusPacket& packet) {
      codes.push_back(packet.code);
      return true;
    };
    end = client.Follow(options, events);
  });
  Sleep(300);  // the client is waiting well before the server starts
  channel->StartThread();
  EXPECT_TRUE(channel->SendStatus(2003));
  EXPECT_TRUE(channel->SendStatus(2009, 0));
  Sleep(200);
  channel.reset();
  follower.join();
  EXPECT_EQ(end, FollowEnd::Closed);
  std::vector<int32_t> status;
  for (int32_t code : codes) {
    if (code >= 2000) status.push_back(code);
  }
  EXPECT_EQ(status, (std::vector<int32_t>{2003, 2009}));
  // Asked for at once on connecting.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1008), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1009), 1);
}

TEST_F(StatusChannelTest, WithoutAClientTheStartWaitsNoLongerThanItsGrace) {
  channel = std::make_unique<StatusChannel>(host, 5000, 300);
  ULONGLONG begin = GetTickCount64();
  channel->StartThread();
  ULONGLONG waited = GetTickCount64() - begin;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 3000u);
  EXPECT_TRUE(channel->IsOpen());
}

}  // namespace

}  // namespace zemora
