#include <gtest/gtest.h>

#include "job/Status.h"
#include "job/tests/JobTestSupport.h"

namespace {

TEST(StatusTest, TerminatedMeansTheMachineCannotRunTheStepAnyMore) {
  for (int s = Status::STATE_IDLE; s <= Status::STATE_MIGRATE_TERMINATING; ++s) {
    Status st;
    st.state(static_cast<Status::state_code>(s));
    bool live = s == Status::STATE_PENDING || s == Status::STATE_READY || s == Status::STATE_SOME_RUNNING ||
                s == Status::STATE_RUNNING || s == Status::STATE_SUSPENDED || s == Status::STATE_PREEMPTED ||
                s == Status::STATE_PREEMPT_PENDING || s == Status::STATE_RESUME_PENDING;
    EXPECT_EQ(st.isTerminated(), live ? 0 : 1) << Status::stateName(st.state());
  }
}

TEST(StatusTest, StateChangesKeepTheOldState) {
  Status st;
  st.state(Status::STATE_RUNNING);
  st.state(Status::STATE_SUSPENDED);
  EXPECT_EQ(st.oldState(), Status::STATE_RUNNING);
  EXPECT_EQ(st.state(), Status::STATE_SUSPENDED);
}

TEST(StatusTest, MessagesKeepTheHighestLevel) {
  Status st;
  st.setMessage(string("x"), Status::MSG_ERROR);
  st.setMessage(string("y"), Status::MSG_INFO);
  EXPECT_EQ(st.messageLevel(), Status::MSG_ERROR);
  EXPECT_EQ(st.messages().size(), 2);
  st.clearMessages();
  EXPECT_EQ(st.messageLevel(), Status::MSG_NONE);
}

TEST(StatusTest, TheDispatchUsageIsHeldAndSharedByCopies) {
  auto* du = new DispatchUsage;
  {
    Status a;
    a.dispatchUsage(du);
    EXPECT_EQ(du->display_ref(), 1);
    a.dispatchUsage(du);
    EXPECT_EQ(du->display_ref(), 1) << "the same usage again stays valid";
    Status b;
    b = a;
    EXPECT_EQ(b.dispatchUsage(), du);
    EXPECT_EQ(du->display_ref(), 2);
    du->get_ref("test");
  }
  EXPECT_EQ(du->display_ref(), 1);
  du->rel_ref("test");
}

TEST(StatusTest, AReceivedStatusWithoutAUsageKeepsTheReceiversOwn) {
  Status sent;
  sent.state(Status::STATE_COMPLETED);
  auto* mine = new DispatchUsage;
  Status got;
  got.dispatchUsage(mine);
  ASSERT_TRUE(jobtest::decode_into(jobtest::encode_framed(&sent), got));
  EXPECT_EQ(got.state(), Status::STATE_COMPLETED);
  EXPECT_EQ(got.dispatchUsage(), mine);

  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  out.encode();
  ASSERT_TRUE(sent.routeFastPath(out) && out.endofrecord(1));
  CvStream in(new BufferFileDesc(buf->bytes()));
  in.decode();
  ASSERT_TRUE(got.routeFastPath(in));
  EXPECT_EQ(got.dispatchUsage(), mine);
}

TEST(StatusTest, AReceivedUsageReplacesTheSharedOneWithoutRewritingIt) {
  Status sent;
  auto* theirs = new DispatchUsage;
  theirs->step_usage.value(0, 77);
  sent.dispatchUsage(theirs);
  auto* mine = new DispatchUsage;
  mine->get_ref("test");
  Status got;
  got.dispatchUsage(mine);
  ASSERT_TRUE(jobtest::decode_into(jobtest::encode_framed(&sent), got));
  EXPECT_NE(got.dispatchUsage(), mine);
  EXPECT_EQ(got.dispatchUsage()->step_usage.value(0), 77);
  EXPECT_EQ(mine->step_usage.value(0), 0);
  EXPECT_EQ(mine->display_ref(), 1);
  mine->rel_ref("test");
}

}  // namespace
