#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/CvNetProcess.h"
#include "sdo/BufferFileDesc.h"
#include "thread/Thread.h"

namespace {
class HookDaemon : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    order += "initialize ";
    CvNetProcess::initialize(argc, argv);
  }
  void config() override { order += "config "; }
  void set_sigs() override { order += "set_sigs "; }
  void startThreads() override { order += "startThreads "; }
  void listen() override {
    order += "listen";
    exit(7);
  }
  std::string order;
};
}  // namespace

TEST(NetProcessHooksTest, MainRunsTheHooksInOrderAndAnswersTheExitStatus) {
  HookDaemon d;
  char name[] = "hookd";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(d.main(1, argv), 7);
  EXPECT_EQ(d.order, "initialize config set_sigs startThreads listen");
  EXPECT_NE(d.commandTable, nullptr);
}

TEST(NetProcessHooksTest, HeaderDefaults) {
  HookDaemon d;
  EXPECT_EQ(d.transactionOrigin(), 0);
  EXPECT_EQ(d.statusUpdateAck(5, nullptr), 5);
  EXPECT_EQ(d.netprocessUnixPath(), nullptr);
  EXPECT_EQ(d.netprocessUnixDgramPath(), nullptr);
  EXPECT_STREQ(d.myDebugName(), "cvnetprocess_debug");
  EXPECT_EQ(d.queueNegotiator(nullptr), 0);
}

TEST(CMtimeoutTest, SendsTheNameAndEndsTheRecord) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  auto* t = new CMtimeoutOutboundTransaction("cm.example");
  t->get_ref(nullptr);
  EXPECT_TRUE(t->executeCommand(&s));
  // A transaction runs holding the thread control; its queue gives it up
  // after it, and so does the test, or the next test of this program that
  // waits for a thread wanting the control never ends.
  Thread::loseControl();
  // The number 66, then the name as a counted text padded to 4 bytes.
  std::string want = std::string("\x80\x00\x00\x14\x00\x00\x00\x42\x00\x00\x00\x0a", 12) + "cm.example" +
                     std::string("\x00\x00", 2);
  EXPECT_EQ(buf->bytes(), want);
  t->rel_ref(nullptr);
}
