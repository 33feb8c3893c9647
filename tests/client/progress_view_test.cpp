// What the progress window shows for each course a run can take.
#include <gtest/gtest.h>

#include <vector>

#include "progress_view.h"
#include "status/status_codes.h"

namespace statusclient {

namespace {

// One status packet, as a code and its parameter, fed in order to ApplyPacket.
struct Step {
  int32_t code, parameter;
};

// One run of the updater: the packets it sends, how the follow ended, and what the view must then
// show, namely its text, outcome, restart offer and bar percent.
struct Course {
  const char* name;
  std::vector<Step> packets;
  FollowEnd end;
  TextId state;
  int32_t outcome;
  bool restart;
  int percent;
};

// Applies the packets in order and only then the end, so each course's expectations describe the
// view after the end has been applied.
ProgressView Play(const Course& c) {
  ProgressView view;
  for (const Step& s : c.packets) ApplyPacket(view, s.code, s.parameter);
  ApplyEnd(view, c.end);
  return view;
}

TEST(ProgressViewTest, EachCourseEndsWithItsWordsOutcomeAndButton) {
  // Some courses check more than their names say. In "new updater installs", the packets after
  // 2019 still lead to Installed. In "joined late", the two state replies alone must give
  // Installed, a restart offer and 100. In "percentages out of range", -5 then 250 must leave the
  // bar at 100, and with no closing code the text says the updater ended.
  const Course courses[] = {
      {"nothing offered", {{1008, 1}, {1009, 1}, {2003, 0}, {2011, 0}, {2012, 0}},
       FollowEnd::Closed, TextId::UpToDate, ZEMORA_PROGRESS_UP_TO_DATE, false, 0},
      {"increment installed",
       {{2003, 0}, {2009, 0}, {2009, 40}, {2009, 100}, {2010, 1}, {2015, 0}, {2016, 1}, {2011, 0},
        {1009, zemora::Installed}},
       FollowEnd::Closed, TextId::Installed, ZEMORA_PROGRESS_INSTALLED, true, 100},
      {"install failed", {{2003, 0}, {2009, 100}, {2010, 1}, {2015, 0}, {2016, 0}, {2011, 0}},
       FollowEnd::Closed, TextId::InstallFailed, ZEMORA_PROGRESS_FAILED, false, 100},
      {"download failed", {{2003, 0}, {2009, 30}, {2010, 0}, {2011, 0}}, FollowEnd::Closed,
       TextId::DownloadFailed, ZEMORA_PROGRESS_FAILED, false, 30},
      {"check failed", {{2003, 0}, {2006, 0}}, FollowEnd::Closed, TextId::CheckFailed,
       ZEMORA_PROGRESS_FAILED, false, 0},
      {"full installer handed over", {{2003, 0}, {2009, 100}, {2010, 1}, {2018, 187}},
       FollowEnd::Closed, TextId::InstallerHandedOver, ZEMORA_PROGRESS_HANDED_OVER, false, 100},
      {"new updater installs", {{2009, 100}, {2010, 1}, {2015, 0}, {2011, 0}, {2019, 0},
                                {1009, zemora::Installing}, {2003, 0}, {2015, 0}, {2016, 1}},
       FollowEnd::Closed, TextId::Installed, ZEMORA_PROGRESS_INSTALLED, true, 100},
      {"updater vanished mid-install", {{2003, 0}, {2015, 0}}, FollowEnd::Closed,
       TextId::UpdaterEnded, ZEMORA_PROGRESS_FAILED, false, 0},
      {"joined late: the state replies tell", {{1008, 3}, {1009, zemora::Installed}},
       FollowEnd::Closed, TextId::Installed, ZEMORA_PROGRESS_INSTALLED, true, 100},
      {"no updater", {}, FollowEnd::NoServer, TextId::NoUpdater, ZEMORA_PROGRESS_NO_UPDATER, false,
       0},
      {"another user's updater", {}, FollowEnd::Untrusted, TextId::UntrustedUpdater,
       ZEMORA_PROGRESS_NO_UPDATER, false, 0},
      {"percentages out of range", {{2009, -5}, {2009, 250}}, FollowEnd::Closed,
       TextId::UpdaterEnded, ZEMORA_PROGRESS_FAILED, false, 100},
  };
  // SCOPED_TRACE tags each failure with the course's name, and every course must end finished with
  // the marquee off.
  for (const Course& c : courses) {
    SCOPED_TRACE(c.name);
    ProgressView view = Play(c);
    EXPECT_TRUE(view.finished);
    EXPECT_EQ(view.state, c.state);
    EXPECT_EQ(view.outcome, c.outcome);
    EXPECT_EQ(view.restartOffered, c.restart);
    EXPECT_EQ(view.percent, c.percent);
    EXPECT_FALSE(view.marquee);
  }
}

// The bar measures the download, then runs without measure while installing.
TEST(ProgressViewTest, TheBarMovesWithTheDownloadAndTurnsIndeterminateForTheInstall) {
  // A single view, checked between packets rather than only at the end.
  ProgressView view;
  ApplyPacket(view, 1009, zemora::Downloading);
  EXPECT_EQ(view.state, TextId::Downloading);
  ApplyPacket(view, 2009, 25);
  EXPECT_EQ(view.percent, 25);
  EXPECT_FALSE(view.marquee);
  // 2015 turns the bar into a marquee and the text to Installing, but the view is not yet
  // finished.
  ApplyPacket(view, 2015, 0);
  EXPECT_TRUE(view.marquee);
  EXPECT_EQ(view.state, TextId::Installing);
  EXPECT_FALSE(view.finished);
}

}  // namespace

}  // namespace statusclient
