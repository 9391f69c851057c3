/*
 * Checks how Ref handles over a counted object gain, pass on and drop references. Most tests give
 * a TracedCounted a log on the stack, let handles go out of scope in an inner block, then compare
 * the logged lines, in which the number is the count after the change. The last release deletes
 * the object, so the checks after it read the log and no longer the object.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/Ref.h"
#include "util/RefCount.h"
#include "util/tests/TracedCounted.h"

namespace {

using Log = CountLog;
using Counted = TracedCounted;

// Inherits the constructors, so it logs as its base does; the virtual destructor lets a base
// handle delete it.
class Derived : public Counted {
 public:
  using Counted::Counted;
};

// The label-less form of the count (as MachineQueue and Printer have it).
struct Unlabelled {
  // Reaching 0 deletes nothing here, so an instance can live on the stack and be counted up again.
  int get_ref() { return ++count; }
  int rel_ref() { return --count; }
  int count = 0;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(RefTest, TakeGetsAReferenceAndDestructionReleasesItWithTheLabel) {
  Log log;
  auto* obj = new Counted(&log);
  // This reference outlives the inner block, so the count can still be read after the handle has
  // gone.
  obj->get_ref("owner");
  {
    Ref<Counted> r(obj, "scope");
    EXPECT_EQ(r.get(), obj);
    EXPECT_EQ(obj->display_ref(), 2);
  }
  EXPECT_EQ(obj->display_ref(), 1);
  EXPECT_EQ(log.lines, (Lines{"owner +1", "scope +2", "scope -1"}));
  obj->rel_ref("owner");
  EXPECT_TRUE(log.destroyed);
}

TEST(RefTest, AdoptTakesNothingAndReleasesTheAdoptedReference) {
  Log log;
  auto* obj = new Counted(&log);
  obj->get_ref("maker");
  {
    // The handle takes over the maker's reference: the count stays 1, and the release is logged
    // under "user", not "maker".
    Ref<Counted> r = Ref<Counted>::adopt(obj, "user");
    EXPECT_EQ(obj->display_ref(), 1);
  }
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.lines, (Lines{"maker +1", "user -0"}));
}

TEST(RefTest, CopyTakesAReferenceAndMoveTransfersIt) {
  Log log;
  auto* obj = new Counted(&log);
  Ref<Counted> a(obj, "a");
  {
    // The copy also takes over the label, which is why its lines read "a +2" and "a -1".
    Ref<Counted> b(a);
    EXPECT_EQ(obj->display_ref(), 2);
    Ref<Counted> c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), obj);
    EXPECT_EQ(obj->display_ref(), 2);
  }
  EXPECT_EQ(obj->display_ref(), 1);
  Ref<Counted> d;
  // The label moves with the reference: d was built without one, yet its reset logs "a -0".
  d = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(obj->display_ref(), 1);
  d.reset();
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.lines, (Lines{"a +1", "a +2", "a -1", "a -0"}));
}

TEST(RefTest, AssigningToItselfOrTheSameObjectKeepsTheObject) {
  Log log;
  auto* obj = new Counted(&log);
  Ref<Counted> a(obj, "a");
  Ref<Counted>& alias = a;
  // a holds the only reference, so releasing it before taking the new one would drop the count to
  // 0 and delete the object in mid-assignment.
  a = alias;
  EXPECT_FALSE(log.destroyed);
  EXPECT_EQ(obj->display_ref(), 1);
  a = std::move(alias);
  EXPECT_FALSE(log.destroyed);
  EXPECT_EQ(obj->display_ref(), 1);
  Ref<Counted> b(obj, "b");
  a = b;
  EXPECT_EQ(obj->display_ref(), 2);
  b.reset();
  a.reset();
  EXPECT_TRUE(log.destroyed);
}

TEST(RefTest, AssignmentReleasesTheOldObject) {
  Log old_log, new_log;
  Ref<Counted> r(new Counted(&old_log), "old");
  r = Ref<Counted>(new Counted(&new_log), "new");
  EXPECT_TRUE(old_log.destroyed);
  EXPECT_FALSE(new_log.destroyed);
  r = nullptr;
  EXPECT_TRUE(new_log.destroyed);
  EXPECT_EQ(old_log.lines, (Lines{"old +1", "old -0"}));
}

TEST(RefTest, ReleaseHandsTheReferenceOut) {
  Log log;
  auto* obj = new Counted(&log);
  Counted* out;
  {
    Ref<Counted> r(obj, "taker");
    // The count stays 1; whoever holds the raw pointer now has to release it, here under a label
    // of its own.
    out = r.release();
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(out, obj);
  EXPECT_EQ(obj->display_ref(), 1);
  out->rel_ref("keeper");
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.lines, (Lines{"taker +1", "keeper -0"}));
}

TEST(RefTest, ResetWithALabelReleasesUnderThatLabel) {
  Log log;
  Ref<Counted> r(new Counted(&log), "member");
  r.reset("Owner::~Owner()");
  r.reset("again");  // empty: nothing more
  EXPECT_EQ(log.lines, (Lines{"member +1", "Owner::~Owner() -0"}));
}

TEST(RefTest, NullHandlesTakeAndReleaseNothing) {
  Ref<Counted> a;
  Ref<Counted> b(nullptr, "none");
  Ref<Counted> c = Ref<Counted>::adopt(nullptr, "none");
  Ref<Counted> d(b);
  a = c;
  EXPECT_FALSE(a);
  EXPECT_EQ(d.get(), nullptr);
  EXPECT_EQ(c.release(), nullptr);
  a.reset();
}

TEST(RefTest, DerivedHandleMovesIntoABaseHandle) {
  Log log;
  Ref<Derived> d(new Derived(&log), "derived");
  Ref<Counted> base(std::move(d));
  EXPECT_FALSE(d);
  EXPECT_EQ(base->display_ref(), 1);
  base.reset();
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.lines, (Lines{"derived +1", "derived -0"}));
}

TEST(RefTest, LabelLessCountsGetTheLabelLessCalls) {
  Unlabelled u;
  {
    Ref<Unlabelled> a(&u, "ignored");
    Ref<Unlabelled> b(a);
    EXPECT_EQ(u.count, 2);
  }
  EXPECT_EQ(u.count, 0);
  // Gives the adopting handle a count to drop: 1 here, 0 once its block ends.
  u.get_ref();
  { Ref<Unlabelled> adopted = Ref<Unlabelled>::adopt(&u, nullptr); }
  EXPECT_EQ(u.count, 0);
}
