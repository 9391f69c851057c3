/*
 * Checks the answers a cluster attribute gives as a list member and how its reference count
 * behaves. The count is followed through return values, through the traced log text and through a
 * subclass that counts living objects.
 */
#include <gtest/gtest.h>

#include "job/CvClusterAttribute.h"
#include "util/testing/CaptureLog.h"

namespace {
// Counts constructions minus destructions, so a test can see the moment the last release deletes
// the object.
class CountedAttribute : public CvClusterAttribute {
 public:
  static int live;
  CountedAttribute() { ++live; }
  ~CountedAttribute() override { --live; }
};
int CountedAttribute::live = 0;
}  // namespace

TEST(CvClusterAttributeTest, ListAnswersAndTypeCode) {
  CvClusterAttribute a;
  EXPECT_EQ(a.sub_type(), CV_KmClusterAttributeType);
  EXPECT_EQ(a.matches(nullptr), 0);
  EXPECT_EQ(a.enableRoute(), 1);
  Element* k = a.key();
  int v = -1;
  ASSERT_TRUE(k && k->type() == CV_IntegerType && k->to_int(v));
  EXPECT_EQ(v, 0);
  // The key is an element handed to the caller, who releases it.
  release_element(k);
}

TEST(CvClusterAttributeTest, ReferenceTracesNeedBothCategoriesAndTheLastReleaseDeletes) {
  struct Case {
    DebugFlags cats;
    const char* text;
  } cases[] = {
      {D_REFCOUNT, ""},
      {0x800000000ULL, ""},
      {D_REFCOUNT | 0x800000000ULL,
       "+REF(CVCLUSTERATTRIBUTE): count incremented to 1, label NULL.\n"
       "+REF(CVCLUSTERATTRIBUTE): count incremented to 2, label holder.\n"
       "-REF(CVCLUSTERATTRIBUTE): count decremented to 1, label holder.\n"
       "-REF(CVCLUSTERATTRIBUTE): count decremented to 0, label NULL.\n"},
  };
  for (const auto& c : cases) {
    // With just one of the two categories the expected text is empty, yet the counts must come out
    // the same.
    CaptureLog log(c.cats);
    auto* a = new CountedAttribute;
    EXPECT_EQ(a->get_ref(nullptr), 1);
    EXPECT_EQ(a->get_ref("holder"), 2);
    EXPECT_EQ(a->rel_ref("holder"), 1);
    EXPECT_EQ(CountedAttribute::live, 1);
    EXPECT_EQ(a->rel_ref(nullptr), 0);
    EXPECT_EQ(CountedAttribute::live, 0);
    EXPECT_EQ(log.text(), c.text);
  }
}

TEST(CvClusterAttributeTest, ReleasingBelowZeroAborts) {
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* a = new CvClusterAttribute;
        a->rel_ref(nullptr);
      },
      "");
}
