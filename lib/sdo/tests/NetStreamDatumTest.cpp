// A datum on the wire: its length, its bytes and their padding; the
// decoder refuses lengths above the cap and ends early without a change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sdo/testing/WireBytes.h"

using namespace wire_bytes;

namespace {

TEST(NetStreamDatumTest, EncodesAsLengthBytesAndPadding) {
  struct Row {
    std::string bytes;
    std::string wire;
  } rows[] = {
      {"", ints({0})},
      {"a", ints({1}) + std::string("a\0\0\0", 4)},
      {"abcd", ints({4}) + "abcd"},
      {std::string("x\0y", 3), ints({3}) + std::string("x\0y\0", 4)},
  };
  for (const Row& r : rows) {
    std::string copy = r.bytes;
    datum d{copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size())};
    EXPECT_EQ(encode_record([&](CvStream& s) { return s.route(d); }), r.wire) << r.bytes;
    // Read back: the same bytes, in memory of the reader's own.
    auto in = decoder(r.wire);
    datum back;
    ASSERT_TRUE(in->route(back)) << r.bytes;
    EXPECT_EQ(std::string(back.dptr ? back.dptr : "", back.dsize), r.bytes);
    EXPECT_EQ(back.dptr == nullptr, r.bytes.empty());
    free(back.dptr);
  }
}

TEST(NetStreamDatumTest, RefusesWhatItCannotSendOrMayNotRead) {
  // Encoding a negative length, or bytes with no address, fails.
  for (datum bad : {datum{nullptr, -1}, datum{nullptr, 3}}) {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    EXPECT_FALSE(s.route(bad)) << bad.dsize;
  }
  char mark[] = "keep";
  struct Row {
    const char* what;
    std::string wire;
  } rows[] = {
      {"above the cap", ints({static_cast<int>(NetStream::kMaxDatumBytes + 1)}) + "abcd"},
      {"a length of -1", ints({-1})},
      {"bytes missing", ints({8}) + "abcd"},
      {"padding missing", ints({5}) + "abcde"},
      {"no length", ""},
  };
  for (const Row& r : rows) {
    auto in = decoder(r.wire);
    datum d{mark, 4};
    EXPECT_FALSE(in->route(d)) << r.what;
    EXPECT_EQ(d.dptr, mark) << r.what;
    EXPECT_EQ(d.dsize, 4) << r.what;
  }
}

}  // namespace
