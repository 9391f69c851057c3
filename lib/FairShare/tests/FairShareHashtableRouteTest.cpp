/*
 * Checks the wire form of the table's name and records, the refusal of malformed input, the
 * to-be-sent mark and the order names. Expected bytes are put together by hand from the small
 * helpers below rather than by the routing code, so a change of format shows up even if encoding
 * and decoding change together. The tables are local to each test, which is why do_insert and find
 * are called without taking the lock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/testing/WireBytes.h"
#include "util/testing/CaptureLog.h"

using wire_bytes::decoder;
using wire_bytes::encode_record;
using wire_bytes::ints;
using wire_bytes::xstr;

namespace {

// Splits the bit pattern of the double into two 32-bit words, high word first. For 1.5 the pattern
// is 0x3FF8000000000000, so the words are 0x3FF80000 and 0.
std::string xdouble(double v) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof v, "double is 64 bits");
  memcpy(&bits, &v, sizeof v);
  return ints({static_cast<int>(bits >> 32), static_cast<int>(bits & 0xffffffffu)});
}
// High word first as well: 100 becomes the words 0 and 100.
std::string xint64(int64_t v) {
  return ints({static_cast<int>(static_cast<uint64_t>(v) >> 32), static_cast<int>(v & 0xffffffff)});
}
// No type code follows the field number here, unlike in size_field, because a record's values
// travel unframed.
std::string record_field(const std::string& name, double used, int64_t stamp) {
  return ints({CV_VarFairShareHashtableRecord}) + xstr(name) + xdouble(used) + xint64(stamp);
}
std::string size_field(int n) {
  return ints({CV_VarFairShareHashtableSize, CV_IntegerType, n});
}

// A single record keeps the expected bytes independent of the order in which the hash table is
// walked.
TEST(FairShareHashtableRouteTest, NameAndRecordsTravelInTheirFields) {
  FairShareHashtable table("globalScheddFairShareHashtable");
  table.do_insert(new FairShareData("alice", 1.5, 100));
  CaptureLog log(D_ROUTE);
  std::string body = encode_record([&](CvStream& s) {
    string name = table.getName();
    return FairShareHashtable::routeName(s, name, "sender") && table.routeRecords(s);
  });
  EXPECT_EQ(body, ints({CV_VarFairShareHashtableName, CV_StringType}) +
                      xstr("globalScheddFairShareHashtable") + size_field(1) +
                      record_field("alice", 1.5, 100));
  EXPECT_NE(log.text().find("Routed CV_VarFairShareHashtableName (108001) in sender\n"), std::string::npos)
      << log.text();
}

// Covers the three outcomes of a merge: alice is new, bob goes from 9.0 to the received 2.25, and
// carol, who was not sent, stays. That makes three records, not four.
TEST(FairShareHashtableRouteTest, DecodedRecordsAreAddedToTheTable) {
  FairShareHashtable sent("T");
  sent.do_insert(new FairShareData("alice", 1.5, 100));
  sent.do_insert(new FairShareData("bob", 2.25, 200));
  std::string body = encode_record([&](CvStream& s) {
    string name = sent.getName();
    return FairShareHashtable::routeName(s, name, "sender") && sent.routeRecords(s);
  });
  auto in = decoder(body);
  // A value that differs from the one sent shows that decoding really replaces it.
  string name("before");
  ASSERT_TRUE(FairShareHashtable::routeName(*in, name, "receiver"));
  EXPECT_STREQ(name.c_str(), "T");
  FairShareHashtable got(name.c_str());
  got.do_insert(new FairShareData("bob", 9.0, 1));
  got.do_insert(new FairShareData("carol", 3.0, 1));
  ASSERT_TRUE(got.routeRecords(*in));
  EXPECT_EQ(got.size(), 3);
  ASSERT_NE(got.find("alice"), nullptr);
  EXPECT_EQ(got.find("alice")->getUsedShares(), 1.5);
  EXPECT_EQ(got.find("alice")->getTimeStamp(), 100);
  EXPECT_EQ(got.find("bob")->getUsedShares(), 2.25) << "a received record replaces its namesake";
  EXPECT_EQ(got.find("carol")->getUsedShares(), 3.0);
}

// Each body breaks one rule of routeRecords. In the case with fewer records than counted, alice
// decodes well and must still be dropped when the second record is missing.
TEST(FairShareHashtableRouteTest, MalformedRecordsAddNothing) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"no size field", ints({CV_VarFairShareHashtableName, CV_StringType}) + xstr("x")},
      {"size not an int", ints({CV_VarFairShareHashtableSize, CV_StringType}) + xstr("1")},
      {"negative count", size_field(-1)},
      {"count beyond the cap", size_field(FairShareHashtable::kMaxRoutedRecords + 1)},
      {"fewer records than counted", size_field(2) + record_field("alice", 1, 1)},
      {"foreign record field",
       size_field(1) + ints({CV_VarFairShareHashtableName}) + xstr("a") + xdouble(1) + xint64(1)},
      {"unnamed record", size_field(1) + record_field("", 1, 1)},
      {"record cut short", size_field(1) + (ints({CV_VarFairShareHashtableRecord}) + xstr("alice"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairShareHashtable t("T");
    // A record present beforehand shows that a refused stream neither adds to the table nor
    // removes from it.
    t.do_insert(new FairShareData("keep", 4.0, 4));
    auto in = decoder(c.body);
    EXPECT_EQ(t.routeRecords(*in), 0);
    EXPECT_EQ(t.size(), 1);
    EXPECT_EQ(t.find("keep")->getUsedShares(), 4.0);
    // The refusals happen before the write lock is requested, so the lock must be found free
    // afterwards.
    EXPECT_STREQ(t.getLock().state(), "Unlocked");
  }
}

TEST(FairShareHashtableRouteTest, EveryTruncationOfAGoodRecordIsRefused) {
  std::string good = size_field(2) + record_field("alice", 1, 1) + record_field("bob", 2, 2);
  // XDR items are multiples of four bytes, so the step visits each item boundary; n stays below
  // the full size, as the whole body would be accepted. The empty prefix fails at the size field,
  // and a cut right after alice fails because the count promised two records.
  for (size_t n = 0; n < good.size(); n += 4) {
    FairShareHashtable t("T");
    auto in = decoder(good.substr(0, n));
    EXPECT_EQ(t.routeRecords(*in), 0) << "prefix " << n;
    EXPECT_EQ(t.size(), 0) << "prefix " << n;
  }
}

// The element is a valid string, so the field number alone causes the refusal. The name must keep
// its value and the failure must be logged with the number that was expected, not the one
// received.
TEST(FairShareHashtableRouteTest, NameFieldOfAnotherNumberIsRefused) {
  CaptureLog log(D_ALWAYS);
  auto in = decoder(ints({CV_VarFairShareHashtableSize, CV_StringType}) + xstr("T"));
  string name("kept");
  EXPECT_EQ(FairShareHashtable::routeName(*in, name, "receiver"), 0);
  EXPECT_STREQ(name.c_str(), "kept");
  EXPECT_NE(log.text().find("Failed to route CV_VarFairShareHashtableName (108001) in receiver\n"),
            std::string::npos)
      << log.text();
}

TEST(FairShareHashtableRouteTest, ToBeSentMarkIsLoggedWhenSet) {
  FairShareHashtable t("globalScheddFairShareHashtable");
  EXPECT_FALSE(t.waitToBeSent());
  // Capturing starts after the table is built, because its constructor logs under the same
  // category and the whole text is compared below.
  CaptureLog log(D_FAIRSHARE);
  t.setWaitToBeSent(true);
  EXPECT_TRUE(t.waitToBeSent());
  t.setWaitToBeSent(false);
  EXPECT_FALSE(t.waitToBeSent());
  EXPECT_EQ(log.text(),
            "FAIRSHARE: wait_to_be_sent is set to true in globalScheddFairShareHashtable\n"
            "FAIRSHARE: wait_to_be_sent is set to false in globalScheddFairShareHashtable\n");
}

// Besides the three named orders, the numbers just outside the range are tried: -1 below it and 3,
// the count itself, above it.
TEST(FairShareOrderNamesTest, EveryOrderNumberHasItsNameAndOthersNone) {
  struct Case {
    int order;
    const char* name;
  } cases[] = {{FairShare::FAIR_SHARE_RESET, "FAIR_SHARE_RESET"},
               {FairShare::FAIR_SHARE_RESTORE, "FAIR_SHARE_RESTORE"},
               {FairShare::FAIR_SHARE_SAVE, "FAIR_SHARE_SAVE"},
               {-1, nullptr},
               {FairShare::fair_share_order_count, nullptr}};
  for (const auto& c : cases) {
    if (c.name) {
      EXPECT_STREQ(FairShare::orderName(c.order), c.name);
    } else {
      EXPECT_EQ(FairShare::orderName(c.order), nullptr) << c.order;
    }
  }
}

}  // namespace
