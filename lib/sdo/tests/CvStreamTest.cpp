/*
 * Checks CvStream by comparing encoded bytes with hand-built words and by decoding such words
 * back. Decoding tests start from a record body wrapped by the decoder() helper, while round trips
 * go through a BufferFileDesc in memory or a socket pair. Route calls take their direction from
 * encode() or decode(), so that is set first, and written records are closed with endofrecord(1)
 * before they are read back. Elements that route_decode hands out belong to the test, which has to
 * release them.
 */
#include "sdo/testing/WireBytes.h"
#include "sdo/CvStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "util/testing/CaptureLog.h"

using namespace wire_bytes;

namespace {
}  // namespace

TEST(CvStreamTest, Route32ClampsAndSignExtends) {
  long big = 5000000000L;
  std::string bytes = encode_record([&](CvStream& s) { return s.route32(big); });
  // The wire word has 32 bits. Plain truncation of 5000000000 would send 705032704, so the value
  // is held at INT_MAX instead.
  EXPECT_EQ(bytes, ints({INT_MAX}));
  std::unique_ptr<CvStream> d(decoder(ints({-1})));
  long v = 0;
  ASSERT_TRUE(d->route32(v));
  EXPECT_EQ(v, -1L);
  // After free() route32 reports success and leaves its argument as it was. The record's one word
  // is already used up, so a real decode here would fail.
  d->free();
  long keep = 9;
  EXPECT_TRUE(d->route32(keep));
  EXPECT_EQ(keep, 9);
}

TEST(CvStreamTest, RecordFramingIsTracedWithDescriptor) {
  CaptureLog log(D_XDR);
  std::unique_ptr<CvStream> d(decoder(ints({1})));
  d->skiprecord();
  auto* buf = new BufferFileDesc;
  CvStream e(buf);
  e.encode();
  e.endofrecord(1);
  EXPECT_EQ(log.text(),
            "bool_t NetStream::skiprecord(), fd = -1.\n"
            "bool_t NetStream::endofrecord(bool_t), fd = -1.\n");
}

TEST(CvStreamTest, ElementsRoundTripThroughMemory) {
  // 1LL << 40 does not fit the 32-bit integer element, and 2.5 is exact in binary, so its text
  // compares equal after the trip. The last entry is no element at all, unlike allocate_null(),
  // which is an element of its own type.
  Element* in[] = {Element::allocate_int(-7), Element::allocate_int64(1LL << 40), Element::allocate_float(2.5),
                   Element::allocate_string("hello"), Element::allocate_null(), nullptr};
  auto* buf = new BufferFileDesc;
  {
    CvStream s(buf);
    s.encode();
    for (Element*& e : in) ASSERT_TRUE(s.route(e));
    ASSERT_TRUE(s.endofrecord(1));
    // d works on the bytes taken from buf at this point, so endofrecord must already have pushed
    // out what s was holding.
    CvStream d(new BufferFileDesc(buf->bytes()));
    d.decode();
    for (Element* e : in) {
      Element* got = nullptr;
      ASSERT_TRUE(Element::route_decode(d, got));
      // A null pointer is sent as a code of its own: decoding it succeeds and yields null, so the
      // return value alone does not promise an element.
      if (!e) {
        EXPECT_EQ(got, nullptr);
        continue;
      }
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->type(), e->type());
      string a, b;
      EXPECT_TRUE(e->to_string(a) == got->to_string(b));
      got->deallocate();
    }
  }
  for (Element* e : in)
    if (e) e->deallocate();
}

TEST(CvStreamTest, StreamsCarryRecordsOverASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  string text("across the pair");
  int n = 42;
  // One thread plays both ends, so the record must be flushed by endofrecord before in reads, or
  // the read would wait forever. The record is small enough for the socket to hold it without a
  // reader.
  ASSERT_TRUE(out.route(text) && out.route(n) && out.endofrecord(1));
  string got;
  int m = 0;
  ASSERT_TRUE(in.route(got) && in.route(m));
  EXPECT_TRUE(got == "across the pair");
  EXPECT_EQ(m, 42);
  in.close();
  EXPECT_EQ(in.get_fd(), -1);
}

TEST(CvStreamTest, HostileInputFailsClosed) {
  // Each body goes wrong at a different point. "embedded zero" supplies all four announced bytes,
  // so only the zero among them is at fault; "context never closed" has a complete field 7001, but
  // the record ends where the next identifier or end mark belongs.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"truncated int", std::string("\0\0", 2)},
      {"unknown type code", ints({12345, 0})},
      {"absurd string length", ints({CV_StringType, 0x7fffffff})},
      {"string shorter than its length", ints({CV_StringType, 100}) + "abc"},
      {"embedded zero", ints({CV_StringType, 4}) + std::string("a\0bc", 4)},
      {"absurd array count", ints({CV_ArrayType, 0x40000000})},
      {"negative array count", ints({CV_ArrayType, -1})},
      {"context never closed", ints({CV_ContextType, 7001, CV_IntegerType, 1})},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CvStream> d(decoder(c.body));
    Element* e = nullptr;
    EXPECT_FALSE(Element::route_decode(*d, e)) << c.what;
    // A failed decode must leave the pointer null, since the caller then has nothing to release.
    EXPECT_EQ(e, nullptr) << c.what;
  }
}

// A nest of `levels` arrays and contexts (level i is a context when
// context(i)), each holding the next; the innermost holds nothing.
template <class IsContext>
std::string nest(int levels, IsContext context) {
  // Arrays state their count up front and need no closing word; contexts do. Three arrays give
  // {array, 1} {array, 1} {array, 0}, and two contexts give {context, 7001} {context, end} {end},
  // the innermost closing itself.
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    bool innermost = i == levels - 1;
    if (context(i)) {
      open += innermost ? ints({CV_ContextType, CV_SpecificationEnd}) : ints({CV_ContextType, 7001});
      if (!innermost) close = ints({CV_SpecificationEnd}) + close;
    } else {
      open += ints({CV_ArrayType, innermost ? 0 : 1});
    }
  }
  return open + close + ints({CV_IntegerType, 4242});
}

TEST(CvStreamTest, NestingBeyondTheDepthLimitIsRefusedForArraysAndContexts) {
  auto arrays = [](int) { return false; };
  auto contexts = [](int) { return true; };
  // Odd levels are contexts, even ones arrays. One level past the limit, neither kind alone
  // exceeds it, so the refusal shows that both count against one shared depth.
  auto mixed = [](int i) { return i % 2 == 1; };
  const int limit = CvStream::maxDepth();
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", nest(limit, arrays), true},
      {"contexts at the limit", nest(limit, contexts), true},
      {"arrays and contexts at the limit", nest(limit, mixed), true},
      {"arrays one past the limit", nest(limit + 1, arrays), false},
      {"contexts one past the limit", nest(limit + 1, contexts), false},
      {"arrays and contexts one past the limit", nest(limit + 1, mixed), false},
      // Deep enough to overflow a thread's stack if every level recursed.
      {"a hundred thousand arrays", nest(100000, arrays), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CvStream> d(decoder(c.body));
    Element* e = nullptr;
    EXPECT_EQ(Element::route_decode(*d, e), c.accepted ? 1 : 0);
    // The depth must return to zero after a refusal too, or later decodes on the same stream would
    // start with fewer levels left.
    EXPECT_EQ(d->depth, 0);
    if (!c.accepted) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    release_element(e);
    // The whole nest was read: the stream stands on what follows it.
    int next = 0;
    // The first read takes the type code of the trailing integer element, the second its value,
    // 4242.
    ASSERT_TRUE(d->route(next) && d->route(next));
    EXPECT_EQ(next, 4242);
  }
}

TEST(CvStreamTest, UnknownFieldsOfAContextAreSkipped) {
  // Field 7001 holds the integer 5, and 7002 the text "ok", padded with two zero bytes to a
  // four-byte unit. The 9 after the end mark is found only if both values and the padding are
  // passed over exactly.
  std::string body = ints({CV_ContextType, 7001, CV_IntegerType, 5, 7002}) + ints({CV_StringType, 2}) +
                     std::string("ok\0\0", 4) + ints({CV_SpecificationEnd, CV_IntegerType, 9});
  std::unique_ptr<CvStream> d(decoder(body));
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*d, e));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type(), CV_ContextType);
  release_element(e);
  Element* next = nullptr;
  ASSERT_TRUE(Element::route_decode(*d, next));
  int v = 0;
  EXPECT_TRUE(next->to_int(v));
  EXPECT_EQ(v, 9);
  next->deallocate();
}

// What one stream encoded into memory and another then carries on reads as
// if it had been routed there directly, also when it spans several record
// fragments; a buffer that no record stream wrote is refused.
TEST(CvStreamTest, EncodedRecordsCarryOverWithoutTheirMarks) {
  std::string long_text(20000, 'x');
  auto write_items = [&](CvStream& s) {
    int n = 7;
    string t(long_text.c_str());
    return s.route(n) && s.route(t);
  };
  auto* direct = new BufferFileDesc;
  std::string expected;
  {
    CvStream s(direct);
    s.encode();
    ASSERT_TRUE(write_items(s) && s.endofrecord(1));
    expected = direct->bytes();
  }
  auto* staged = new BufferFileDesc;
  std::string records;
  {
    CvStream s(staged);
    s.encode();
    ASSERT_TRUE(write_items(s) && s.endofrecord(1));
    records = staged->bytes();
  }
  ASSERT_GT(records.size(), 8192u) << "the staged record spans several fragments";
  auto* carried = new BufferFileDesc;
  CvStream out(carried);
  out.encode();
  ASSERT_TRUE(out.route_encoded(records));
  ASSERT_TRUE(out.endofrecord(1));
  // If the fragment marks inside records were copied as data, the result would be four bytes
  // longer per fragment and differ from expected.
  EXPECT_EQ(carried->bytes(), expected);

  // A mark is four bytes: the top bit flags the last fragment, the other 31 give its length. The
  // second case announces 8 bytes but 4 follow; the third has all of its 3 bytes, but 3 is not a
  // multiple of 4.
  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"a cut mark", std::string("\x80\x00", 2)},
      {"a length beyond the buffer", ints({static_cast<int>(0x80000008u), 1})},
      {"a length that is no whole XDR unit", std::string("\x80\x00\x00\x03" "abc", 7)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    CvStream s(new BufferFileDesc);
    s.encode();
    EXPECT_FALSE(s.route_encoded(b.bytes));
  }
}
