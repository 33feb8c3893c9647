#include <gtest/gtest.h>

#include "base/handles.h"

namespace zemora {

namespace {

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

// Ownership passes on a move and the handle is closed exactly once, by its
// last owner.
TEST(HandlesTest, MovedHandleIsClosedOnceByItsLastOwner) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueHandle first(event);
    UniqueHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), event);
    EXPECT_TRUE(IsOpen(event));
  }
  EXPECT_FALSE(IsOpen(event));

  UniqueFile file;
  EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file.release(), INVALID_HANDLE_VALUE);
}

// A failed CoInitializeEx must not be balanced: that would end the COM
// apartment the thread entered before.
TEST(HandlesTest, ComIsUninitialisedOnlyAfterASuccessfulInitialise) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    UniqueComInit other(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(other.get(), RPC_E_CHANGED_MODE);
    EXPECT_FALSE(other.valid());
  }
  {
    UniqueComInit again(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(again.get(), S_FALSE);
  }
  // Still initialised once: this call finds COM already entered.
  HRESULT last = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(last, S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

}  // namespace

}  // namespace zemora
