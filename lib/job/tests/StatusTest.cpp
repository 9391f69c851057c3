/*
 * Checks what a Status answers about its state, messages and shared dispatch usage, and what of it
 * survives a trip over the wire. Two wire forms are used: the framed one through the jobtest
 * helpers, and routeFastPath, where one stream encodes into a buffer and a second stream decodes a
 * copy of its bytes. In both forms, a part the sender does not have leaves the receiver's own
 * value in place. The fast path further depends on the peer version set on the writing stream,
 * which decides whether the energy figures are written.
 */
#include <gtest/gtest.h>

#include <string>

#include "job/Status.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"

namespace {

// The loop runs over all codes from 0 to 24, so a new state inside that range has to be
// classified. Eight states are live; the others, including IDLE, COMPLETE_PENDING and the four
// migration states, count as terminated.
TEST(StatusTest, TerminatedMeansTheMachineCannotRunTheStepAnyMore) {
  for (int s = Status::STATE_IDLE; s <= Status::STATE_MIGRATE_TERMINATING; ++s) {
    Status st;
    st.state(static_cast<Status::state_code>(s));
    bool live = s == Status::STATE_PENDING || s == Status::STATE_READY || s == Status::STATE_SOME_RUNNING ||
                s == Status::STATE_RUNNING || s == Status::STATE_SUSPENDED || s == Status::STATE_PREEMPTED ||
                s == Status::STATE_PREEMPT_PENDING || s == Status::STATE_RESUME_PENDING;
    // The result is compared with the integers 0 and 1, so another nonzero value would not do for
    // true.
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
  // The lower level comes second on purpose: an implementation that stored the latest level would
  // end at MSG_INFO.
  st.setMessage(string("y"), Status::MSG_INFO);
  EXPECT_EQ(st.messageLevel(), Status::MSG_ERROR);
  EXPECT_EQ(st.messages().size(), 2);
  // Clearing has to reset the level as well, or an old error would outlive its text.
  st.clearMessages();
  EXPECT_EQ(st.messageLevel(), Status::MSG_NONE);
}

TEST(StatusTest, TheDispatchUsageIsHeldAndSharedByCopies) {
  auto* du = new DispatchUsage;
  {
    Status a;
    a.dispatchUsage(du);
    // The count goes 1 on the first set, 1 after setting the same pointer again, 2 when b copies
    // a, and 3 with the test's own reference. The two destructors bring it back to 1.
    EXPECT_EQ(du->display_ref(), 1);
    // Releasing the old usage before taking the new one would drop the count to 0 here and delete
    // the object still being set.
    a.dispatchUsage(du);
    EXPECT_EQ(du->display_ref(), 1) << "the same usage again stays valid";
    Status b;
    b = a;
    EXPECT_EQ(b.dispatchUsage(), du);
    EXPECT_EQ(du->display_ref(), 2);
    // Taken before the block ends, so that the object outlives a and b and its count can still be
    // read.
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

  // The same receiver now reads the same status in the fast-path form, which must leave its usage
  // alone too.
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
  // With this extra reference mine has a count of 2 once got holds it. The count of 1 checked
  // after decoding shows that got gave up its share.
  mine->get_ref("test");
  Status got;
  got.dispatchUsage(mine);
  ASSERT_TRUE(jobtest::decode_into(jobtest::encode_framed(&sent), got));
  EXPECT_NE(got.dispatchUsage(), mine);
  EXPECT_EQ(got.dispatchUsage()->step_usage.value(0), 77);
  // Decoding into the existing object would have put 77 here and changed the usage for each status
  // that shares it.
  EXPECT_EQ(mine->step_usage.value(0), 0);
  EXPECT_EQ(mine->display_ref(), 1);
  mine->rel_ref("test");
}

}  // namespace

namespace {

// A status through the fast-path form into got, written for a peer of
// version peer (0 or below: a stream that does not know it).
bool fast_path_into(Status& sent, Status& got, std::string* bytes = nullptr, int peer = -1) {
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  // The version has to be set before routeFastPath runs, since the form written depends on it. The
  // reading stream gets no version.
  out.setCommonVersion(peer);
  out.encode();
  if (!sent.routeFastPath(out) || !out.endofrecord(1)) return false;
  // Copied before the read, so the caller has the bytes even when decoding fails.
  if (bytes) *bytes = buf->bytes();
  CvStream in(new BufferFileDesc(buf->bytes()));
  in.decode();
  return got.routeFastPath(in) != 0;
}

// One nonzero figure is enough to send all four, so in the last case the three zeros arrive as
// zeros beside 1234.
TEST(StatusTest, EnergyFiguresTravelInTheFastPathOnlyWhenThereAreAny) {
  struct Case {
    const char* name;
    bool usage;
    double power, gips, gbs, cpi;
  } cases[] = {
      {"all four, no dispatch usage", false, 50000, 2.4, 1.0, 2.0},
      {"all four after a dispatch usage", true, 50000, 2.4, 1.0, 2.0},
      {"the energy alone (a later run)", false, 1234, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status sent;
    sent.state(Status::STATE_COMPLETED);
    if (c.usage) sent.dispatchUsage(new DispatchUsage);
    sent._power = c.power;
    sent._gips = c.gips;
    sent._gbs = c.gbs;
    sent._cpi = c.cpi;
    Status got;
    ASSERT_TRUE(fast_path_into(sent, got));
    EXPECT_EQ(got.state(), Status::STATE_COMPLETED);
    EXPECT_EQ(got.dispatchUsage() != nullptr, c.usage);
    EXPECT_EQ(got._power, c.power);
    EXPECT_EQ(got._gips, c.gips);
    EXPECT_EQ(got._gbs, c.gbs);
    EXPECT_EQ(got._cpi, c.cpi);
  }

  // Without figures the form is what it always was, and the receiver keeps
  // its own figures.
  Status plain, with_usage;
  with_usage.dispatchUsage(new DispatchUsage);
  Status got;
  // A marker that neither of the next two reads may overwrite.
  got._power = 7;
  std::string plain_bytes, usage_bytes;
  ASSERT_TRUE(fast_path_into(plain, got, &plain_bytes));
  EXPECT_EQ(got._power, 7);
  ASSERT_TRUE(fast_path_into(with_usage, got, &usage_bytes));
  Status figures;
  figures._cpi = 2;
  std::string figure_bytes;
  ASSERT_TRUE(fast_path_into(figures, got, &figure_bytes));
  // Three of the four figures are zero and still take their 8 bytes, 32 in all. An exact
  // difference of 32 also means that the flag word is already part of the form without figures.
  EXPECT_EQ(figure_bytes.size(), plain_bytes.size() + 4 * 8) << "four doubles more, nothing else";
}

// A reader from before the figures takes any bit of the word for a dispatch
// usage: a peer known to speak such a version gets the form it reads.
TEST(StatusTest, EnergyFiguresGoOnlyToAPeerThatReadsThem) {
  // The figures are written from CV_VERSION_ENERGY upwards and held back one version below it. A
  // peer of -1 is treated as able to read them.
  struct Case {
    const char* name;
    int peer;
    bool usage;
    bool figures;
  } cases[] = {
      {"a peer of the figures' version", CV_VERSION_ENERGY, false, true},
      {"a later peer, after a usage", CV_VERSION_ENERGY + 1, true, true},
      {"a peer one version older", CV_VERSION_ENERGY - 1, false, false},
      {"the oldest fast-path peer, after a usage", CV_VERSION_STATUS_FAST_PATH, true, false},
      {"a stream that does not know its peer", -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // bare is sent with the same usage and peer but no figures, and serves as the yardstick for
    // the bytes of sent.
    Status sent, bare;
    if (c.usage) {
      sent.dispatchUsage(new DispatchUsage);
      bare.dispatchUsage(new DispatchUsage);
    }
    sent._power = 50000;
    sent._cpi = 2;
    Status got, got_bare;
    got._power = 7;
    std::string bytes, bare_bytes;
    ASSERT_TRUE(fast_path_into(sent, got, &bytes, c.peer));
    ASSERT_TRUE(fast_path_into(bare, got_bare, &bare_bytes, c.peer));
    EXPECT_EQ(got.dispatchUsage() != nullptr, c.usage);
    EXPECT_EQ(got._power, c.figures ? 50000 : 7) << "the receiver keeps its own without figures";
    // got starts with a zero cpi, so 0 here means that nothing was received for it.
    EXPECT_EQ(got._cpi, c.figures ? 2 : 0);
    EXPECT_EQ(bytes.size(), bare_bytes.size() + (c.figures ? 4 * 8 : 0));
    if (!c.figures) {
      EXPECT_EQ(bytes, bare_bytes) << "the form of a status without figures";
    }
  }
}

TEST(StatusTest, AFastPathWordWithUnknownBitsIsRefused) {
  Status sent;
  sent._gips = 1;
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  out.encode();
  ASSERT_TRUE(sent.routeFastPath(out) && out.endofrecord(1));
  std::string bytes = buf->bytes();
  // The word is the last but the four doubles; 4 is no bit of it.
  size_t at = bytes.size() - 4 * 8 - 4;
  // The word is counted from the end, 32 bytes of doubles and 4 of its own, so nothing before it
  // matters. Its low byte comes last, at offset 3. The check also confirms that this really is the
  // flag word before it is altered.
  ASSERT_EQ(bytes[at + 3], Status::kFastEnergy);
  // The energy bit stays set, so the unknown bit is the only reason left to refuse the word.
  bytes[at + 3] = 4 | Status::kFastEnergy;
  CvStream in(new BufferFileDesc(bytes));
  in.decode();
  Status got;
  EXPECT_FALSE(got.routeFastPath(in));
}

}  // namespace
