// The machine record built for StartdInfoTransaction 20: the whole record
// after setChangeBits, then the state and the changed fields only; other
// route-flag words get the full machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "SendContextOutboundTransaction.h"
#include "StartdMachine.h"
#include "tests/StartdTestFixture.h"
#include "util/Ref.h"

using startd_unit::machine_fields;

TEST(SendContextOutboundTransactionTest, FullRecordFirstThenChangedFieldsOnly) {
  StartdMachine m("sendctx-node");
  m.set_startd_state("Idle");
  m.setChangeBits();
  SendContextOutboundTransaction first(1, &m);
  ASSERT_TRUE(first.buffered());
  std::vector<int> ids = machine_fields(first.data());
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(CV_VarStartdState, ids.front());
  for (int want : {CV_VarDisk, CV_VarKeyboardIdle, CV_VarLoadAverage, CV_VarFreeRealMemory, CV_VarAdapterList})
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), want)) << want;
  EXPECT_GT(ids.size(), 20u);
  EXPECT_FALSE(m.changeBits()->anyChangeBitSet());

  // Nothing changed: the state alone.
  SendContextOutboundTransaction empty(1, &m);
  EXPECT_EQ(std::vector<int>{CV_VarStartdState}, machine_fields(empty.data()));

  // Only idle time and load changed: state, then the two in identifier order.
  m.set_load_average(1.5);
  m.set_keyboard_idle(42);
  m.set_keyboard_idle(42);
  SendContextOutboundTransaction changed(1, &m);
  EXPECT_EQ((std::vector<int>{CV_VarStartdState, CV_VarKeyboardIdle, CV_VarLoadAverage}),
            machine_fields(changed.data()));
}

TEST(SendContextOutboundTransactionTest, DestinationsAndOtherWords) {
  struct Case {
    int to_whom;
    const char* text;
  } cases[] = {{0, "central manager"}, {1, "resource manager"}, {2, "region manager"}};
  for (const auto& c : cases) {
    StartdMachine m("sendctx-dest");
    SendContextOutboundTransaction t(c.to_whom, &m);
    EXPECT_STREQ(c.text, SendContextOutboundTransaction::destinationText(c.to_whom));
    EXPECT_EQ(std::vector<int>{CV_VarStartdState}, machine_fields(t.data()));
  }
  // Any other route flag: the framework's full machine, change bits aside.
  StartdMachine m("sendctx-full");
  m.set_load_average(2.0);
  m.changeBits()->resetAllChangeBits();
  CvStream s(new BufferFileDesc);
  s.encode();
  s.routeFlag(0x4C000015);
  EXPECT_EQ(1, m.encode(s));
}

TEST(SendContextOutboundTransactionTest, RetriesThreeTimesThenDrops) {
  StartdMachine m("sendctx-retry");
  SendContextOutboundTransaction t(1, &m);
  EXPECT_EQ(OutboundTransAction::RETRY, t.reInit(1));
  EXPECT_EQ(OutboundTransAction::RETRY, t.reInit(2));
  EXPECT_EQ(OutboundTransAction::RETRY, t.reInit(3));
  EXPECT_EQ(OutboundTransAction::DEQUEUE, t.reInit(4));
}

TEST(SendContextOutboundTransactionTest, MachineSetters) {
  StartdMachine m("sendctx-setters");
  struct Case {
    long kb;
    long mb;
  } mem[] = {{1535, 1}, {1536, 2}, {0, 0}, {-5, 0}};
  for (const auto& c : mem) {
    m.set_free_real_memory(c.kb);
    EXPECT_EQ(c.mb, m.get_free_real_memory()) << c.kb;
  }
  m.set_hierarchical_level_delay(4.0);
  EXPECT_DOUBLE_EQ(4.0, m.get_hierarchical_level_delay());
  m.set_hierarchical_level_delay(2.0);
  EXPECT_DOUBLE_EQ(3.0, m.get_hierarchical_level_delay());
  EXPECT_EQ("None", StartdMachine::stateName(0, 2));
  EXPECT_EQ("Idle", StartdMachine::stateName(2, 0));
  EXPECT_EQ("Running", StartdMachine::stateName(2, 1));
  EXPECT_EQ("Busy", StartdMachine::stateName(2, 2));
}

// A record that is never delivered lends its changes back: dropped after
// its retries (or purged with its queue), it gives the machine its bits and
// refresh flags again, so the next record carries them; a delivered one
// does not.
TEST(SendContextOutboundTransactionTest, AnUndeliveredRecordGivesItsChangesBack) {
  struct Case {
    const char* what;
    bool deliver;
  } cases[] = {{"dropped after its retries", false}, {"delivered", true}};
  for (const Case& c : cases) {
    StartdMachine m(c.deliver ? "sendctx-kept" : "sendctx-lost");
    m.set_startd_state("Idle");
    { SendContextOutboundTransaction settle(1, &m); }
    m.set_load_average(c.deliver ? 3.5 : 2.5);
    m.refreshAdapterList(1);
    {
      Ref<SendContextOutboundTransaction> t(new SendContextOutboundTransaction(1, &m), "test");
      ASSERT_TRUE(t->buffered()) << c.what;
      EXPECT_FALSE(m.changeBits()->isChangeBitSet(CV_VarLoadAverage)) << "lent to the record: " << c.what;
      if (c.deliver) {
        startd_unit::StreamPair p;
        EXPECT_TRUE(t->executeCommand(p.node)) << c.what;
        EXPECT_TRUE(t->delivered());
      } else {
        for (int i = 1; i <= 4; ++i) t->reInit(i);
      }
    }
    EXPECT_EQ(m.refreshAdapterList(), c.deliver ? 0 : 1) << c.what;
    std::vector<int> next = machine_fields(SendContextOutboundTransaction(1, &m).data());
    bool carried = std::find(next.begin(), next.end(), CV_VarLoadAverage) != next.end();
    EXPECT_EQ(carried, !c.deliver) << c.what;
  }
}

// The outcome function hears each failed try and the delivery.
TEST(SendContextOutboundTransactionTest, TheOutcomeFunctionHearsTriesAndDelivery) {
  StartdMachine m("sendctx-outcome");
  std::vector<bool> heard;
  Ref<SendContextOutboundTransaction> t(new SendContextOutboundTransaction(2, &m), "test");
  t->setOutcome([&heard](bool sent) { heard.push_back(sent); });
  t->reInit(1);
  startd_unit::StreamPair p;
  EXPECT_TRUE(t->executeCommand(p.node));
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}
