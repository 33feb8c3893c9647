// What the progress window shows, as plain data: the state in words, the
// bar, the outcome and whether "Restart now" is offered. The window draws it;
// the rules that turn packets into it are here, apart from any window.
#pragma once

#include <cstdint>

#include "status_client.h"
#include "status_words.h"
#include "zemora_status.h"

namespace statusclient {

struct ProgressView {
  TextId state = TextId::Waiting;
  int percent = 0;       // the download bar, 0 to 100
  bool marquee = false;  // the install runs and gives no measure
  bool finished = false;
  int32_t outcome = ZEMORA_PROGRESS_NO_UPDATER;  // valid once finished
  bool restartOffered = false;
};

// A status packet or a state reply from the updater.
void ApplyPacket(ProgressView& view, int32_t code, int32_t parameter);
// The end of the follow.
void ApplyEnd(ProgressView& view, FollowEnd end);

}  // namespace statusclient
