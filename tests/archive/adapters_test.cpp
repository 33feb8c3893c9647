// The adapters' answers to the library, checked directly.
#include <gtest/gtest.h>

#include "archive/seven_zip_adapters.h"

namespace zemora {

namespace {

const char kBlock[] = "0123456789";
const UINT32 kSize = 10;

// Each case starts at position 4 in the 10-byte block. Origin 0 counts from the start, 1 from the
// current position and 2 from the end, so {-2, 2, 8} gives 10 - 2 = 8, and {5, 2, 15} lands past
// the end without an error.
TEST(InStreamTest, SeekFromEachOrigin) {
  struct Case {
    Int64 offset;
    UInt32 origin;
    UInt64 expected;
  };
  // The position starts at 4 for each case.
  const Case cases[] = {{3, 0, 3}, {3, 1, 7}, {-3, 1, 1}, {-2, 2, 8}, {5, 2, 15}, {0, 2, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh stream for each case keeps one case's seek from carrying into the next.
    CMyComPtr<IInStream> stream = new CKSInStream(kBlock, kSize);
    ASSERT_EQ(stream->Seek(4, 0, nullptr), S_OK);
    // Preset to 99, so a Seek that failed to write its output would show.
    UInt64 position = 99;
    EXPECT_EQ(stream->Seek(c.offset, c.origin, &position), S_OK);
    EXPECT_EQ(position, c.expected);
  }
}

// An origin outside 0 to 2 fails, leaves the output at 99 and keeps the position at 4, as the
// zero-length relative seek then shows.
TEST(InStreamTest, UnknownOriginChangesNothing) {
  CMyComPtr<IInStream> stream = new CKSInStream(kBlock, kSize);
  ASSERT_EQ(stream->Seek(4, 0, nullptr), S_OK);
  UInt64 position = 99;
  EXPECT_EQ(stream->Seek(1, 3, &position), static_cast<HRESULT>(0x80030001));
  EXPECT_EQ(position, 99u);
  EXPECT_EQ(stream->Seek(0, 1, &position), S_OK);
  EXPECT_EQ(position, 4u);
}

TEST(InStreamTest, ReadsInPlaceAndFailsAtOrPastTheEnd) {
  CMyComPtr<IInStream> stream = new CKSInStream(kBlock, kSize);
  char buffer[16] = {};
  UInt32 processed = 99;
  EXPECT_EQ(stream->Seek(7, 0, nullptr), S_OK);
  // Asking for 16 bytes at position 7 yields only the 3 that are left.
  EXPECT_EQ(stream->Read(buffer, 16, &processed), S_OK);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  // At the end, past it, and before the start (a seek does not check).
  for (Int64 position : {Int64{10}, Int64{11}, Int64{-1}, Int64{0x100000000LL}}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(stream->Seek(position, 0, nullptr), S_OK);
    processed = 99;
    EXPECT_EQ(stream->Read(buffer, 1, &processed), E_FAIL);
    EXPECT_EQ(processed, 0u);
  }
}

// IUnknown and IInStream return the stream's own pointer with a reference added, released by hand
// here; IOutStream is refused and nulls the output.
TEST(InStreamTest, AnswersOnlyItsOwnInterfaces) {
  CMyComPtr<IInStream> stream = new CKSInStream(kBlock, kSize);
  void* object = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(static_cast<IUnknown*>(stream.Interface())));
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(stream->QueryInterface(IID_IInStream, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(stream.Interface()));
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(stream->QueryInterface(IID_IOutStream, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

}  // namespace

}  // namespace zemora
