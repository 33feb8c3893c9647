/*
 * Each MsgPump keeps a locked list of observers. Post does not call them: it queues the pump and
 * message with the one process-wide MsgPumpManager, and DoProccess later hands each queued message
 * to its pump's Deliver on the calling thread. A destroyed pump is blanked out of the queue by
 * Forget, so messages still queued for it are dropped. The pump lock and the manager lock are
 * never held together, and no lock is held while observers run, so an observer may post or change
 * observers.
 */
#include <windows.h>

#include <algorithm>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "shared/global_api.h"

IMsgPumpReciever::~IMsgPumpReciever() = default;

struct MsgPump::State {
  CRITICAL_SECTION lock;
  std::vector<IMsgPumpReciever*> observers;
};

struct MsgPumpManager::State {
  CRITICAL_SECTION lock;
  std::deque<std::pair<MsgPump*, PumpMessage>> queue;
};

MsgPump::MsgPump() : state(new State) { InitializeCriticalSection(&state->lock); }

MsgPump::~MsgPump() {
  MsgPumpManager::Instance().Forget(this);
  DeleteCriticalSection(&state->lock);
  delete state;
}

void MsgPump::AddObserver(IMsgPumpReciever* observer) {
  EnterCriticalSection(&state->lock);
  // Adding an observer twice keeps a single entry, so it is called once per message, and one
  // RemoveObserver takes it out fully.
  if (std::find(state->observers.begin(), state->observers.end(), observer) ==
      state->observers.end()) {
    state->observers.push_back(observer);
  }
  LeaveCriticalSection(&state->lock);
}

void MsgPump::RemoveObserver(IMsgPumpReciever* observer) {
  EnterCriticalSection(&state->lock);
  state->observers.erase(std::remove(state->observers.begin(), state->observers.end(), observer),
                         state->observers.end());
  LeaveCriticalSection(&state->lock);
}

void MsgPump::Post(const PumpMessage& message) { MsgPumpManager::Instance().Enqueue(this, message); }

void MsgPump::Deliver(const PumpMessage& message) {
  EnterCriticalSection(&state->lock);
  // The list is copied and the lock dropped before calling out, so an observer may add or remove
  // observers, itself included, without breaking this loop or deadlocking; one removed after the
  // copy still gets this message.
  std::vector<IMsgPumpReciever*> observers = state->observers;
  LeaveCriticalSection(&state->lock);
  for (IMsgPumpReciever* observer : observers) observer->OnPumpMessage(&message);
}

MsgPumpManager::MsgPumpManager() : state(new State) { InitializeCriticalSection(&state->lock); }

MsgPumpManager& MsgPumpManager::Instance() {
  static MsgPumpManager* manager = new MsgPumpManager;  // outlives every pump
  return *manager;
}

void MsgPumpManager::Enqueue(MsgPump* pump, const PumpMessage& message) {
  EnterCriticalSection(&state->lock);
  // Out of memory the message is lost rather than the lock or the process:
  // no exception may leave the library.
  try {
    state->queue.emplace_back(pump, message);
  } catch (const std::bad_alloc&) {
  }
  LeaveCriticalSection(&state->lock);
}

void MsgPumpManager::Forget(MsgPump* pump) {
  EnterCriticalSection(&state->lock);
  for (auto& entry : state->queue) {
    // The entry is nulled rather than erased, and DoProccess skips null pumps, so the message is
    // dropped instead of reaching a freed pump.
    if (entry.first == pump) entry.first = nullptr;
  }
  LeaveCriticalSection(&state->lock);
}

void MsgPumpManager::DoProccess() {
  // Take what is queued now; messages posted meanwhile wait for the next call.
  EnterCriticalSection(&state->lock);
  std::deque<std::pair<MsgPump*, PumpMessage>> pending;
  // Swapping empties the shared queue and lets the lock go before any observer runs, so an
  // observer that posts only takes the manager lock again briefly.
  pending.swap(state->queue);
  LeaveCriticalSection(&state->lock);
  for (auto& entry : pending) {
    if (entry.first) entry.first->Deliver(entry.second);
  }
}
