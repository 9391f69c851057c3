// RigFixture: a gtest fixture whose tests each get a rig of their own
// (tests/rig/Rig.h). SetUp starts it with rigOptions() and fails the test,
// with what the rig said, when a host did not come up; it skips the test
// when not root or when this machine cannot make namespaces. TearDown adds
// every host's logs to a failed test's message and removes the rig; the
// Rig's destructor removes it on any other path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/rig/Rig.h"

class RigFixture : public ::testing::Test {
 protected:
  virtual Rig::Options rigOptions() const { return {}; }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the rig makes namespaces and accounts: needs root";
    Rig::Start s = rig.start(rigOptions());
    if (s == Rig::kNoNamespaces) GTEST_SKIP() << "this machine cannot make namespaces: " << rig.why();
    ASSERT_EQ(s, Rig::kUp) << rig.why();
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "the rig's logs:\n" << rig.all_logs();
    EXPECT_TRUE(rig.stop()) << rig.why();
  }

  Rig rig;
};
