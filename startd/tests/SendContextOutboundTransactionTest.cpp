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
