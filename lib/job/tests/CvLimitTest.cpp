/*
 * Sends a CvLimit through an encoding stream and decodes the bytes into a second CvLimit that may
 * have been made for another resource. The resource number, the hard and soft values, the name and
 * the units must then all be those of the sent limit.
 */
#include "job/CvLimit.h"

#include <gtest/gtest.h>

#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace {

std::string encoded(CvLimit& l) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  Element* e = &l;
  EXPECT_TRUE(s.route(e) && s.endofrecord(1));
  return out->bytes();
}

// A received limit takes the sender's resource, values and the labels of
// that resource, whatever resource the receiving limit was made for.
TEST(CvLimitTest, ADecodedLimitTakesTheLabelsOfTheSentResource) {
  struct Case {
    const char* name;
    int sent;
    CvLimit::resource made;
    const char* label;
    const char* units;
  };
  const Case cases[] = {
      {"same resource", CvLimit::LIMIT_FILE, CvLimit::LIMIT_FILE, "FILE", "bytes"},
      {"other resource", CvLimit::LIMIT_WALL_CLOCK, CvLimit::LIMIT_FILE, "WALL_CLOCK", "seconds"},
      {"resource without a unit", CvLimit::LIMIT_NPROC, CvLimit::LIMIT_CPU, "NPROC", ""},
      {"unknown resource", 9, CvLimit::LIMIT_CPU, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CvLimit sent;
    // The field is assigned directly because a case may send 9, for which no label exists; the
    // name and the units must then come back empty rather than stay those of LIMIT_CPU.
    sent._resource = c.sent;
    sent.set(7, 3);
    std::string bytes = encoded(sent);
    CvLimit got(c.made);
    CvStream in(new BufferFileDesc(bytes));
    in.decode();
    Element* e = &got;
    ASSERT_TRUE(in.route(e));
    EXPECT_EQ(got._resource, c.sent);
    EXPECT_EQ(got.hard(), 7);
    EXPECT_EQ(got.soft(), 3);
    EXPECT_STREQ(got.name().c_str(), c.label);
    EXPECT_STREQ(got.units().c_str(), c.units);
  }
}

}  // namespace
