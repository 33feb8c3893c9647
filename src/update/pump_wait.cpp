/*
 * Waits on an event while serving the shared message pump every 10 ms.
 */
#include "update/pump_wait.h"

#include "shared/global_api.h"

namespace zemora {

void WaitPumpingMessages(HANDLE event) {
  while (WaitForSingleObject(event, 10) == WAIT_TIMEOUT) MsgPumpManager::Instance().DoProccess();
}

}  // namespace zemora
