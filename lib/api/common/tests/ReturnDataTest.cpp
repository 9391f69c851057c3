/*
 * Checks reply objects: what a new one contains, whether its fields and class survive encoding and
 * decoding, and which references it holds. Filled samples come from all_cases, are encoded with
 * record_of and rebuilt by decode_fresh as whatever class the record names. The fixture's live
 * count must return to its starting value, so both the sample and the decoded copy have to be
 * released.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "api/common/ReturnData.h"
#include "api/common/tests/Filled.h"

using namespace wire;

namespace {

class ReturnDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_counted_types();
    base_ = live();
  }
  void TearDown() override { EXPECT_EQ(live(), base_); }
  int base_ = 0;
};

TEST_F(ReturnDataTest, AFreshReplyCarriesReturnCodeOneAndItsConstructionSecond) {
  // The clock is read on both sides of the constructor, so the test still holds when the second
  // changes in between.
  time_t before = time(nullptr);
  ReturnData r(CMD_FROM_LOCAL_SCHEDD);
  time_t after = time(nullptr);
  EXPECT_EQ(r.ReturnCode, 1);
  EXPECT_GE(r.TimeStamp, before);
  EXPECT_LE(r.TimeStamp, after);
  EXPECT_EQ(r.Cmd, -1);
  EXPECT_EQ(r.SocketPort, -1);
  EXPECT_EQ(r.origin(), CMD_FROM_LOCAL_SCHEDD);
  EXPECT_EQ(r.dataType(), INTERMEDIATE_DATA);
  EXPECT_TRUE(r.DestHostName.empty() && r.UserName.empty() && r.Messages.empty());
}

TEST_F(ReturnDataTest, MessagesAppend) {
  ModifyReturnData r(CMD_FROM_REMOTE_SCHEDD);
  r.messages("one\n");
  r.messages("two\n");
  EXPECT_TRUE(r.Messages == "one\ntwo\n");
  EXPECT_EQ(r.AckList.get_increment(), 5);
}

// A scheduling daemon that hands return data on reads "a ReturnData object
// (any subclass)": whatever arrives is a ReturnData and keeps its own fields.
TEST_F(ReturnDataTest, AnyReplyDecodesAsReturnDataWithItsOwnFields) {
  // The table also holds classes that are not replies. They are created and released like the
  // others, and the cast merely skips the checks for them.
  for (const Case& c : all_cases()) {
    Context* orig = c.filled();
    orig->get_ref(nullptr);
    if (dynamic_cast<ReturnData*>(orig)) {
      SCOPED_TRACE(c.name);
      Element* got = decode_fresh(record_of(orig));
      auto* reply = dynamic_cast<ReturnData*>(got);
      ASSERT_NE(reply, nullptr);
      // The values expected from here on are those the samples are filled with; they differ from a
      // new reply's, such as its return code of 1, so defaults cannot pass for decoded data.
      EXPECT_EQ(reply->ReturnCode, -9);
      EXPECT_EQ(reply->origin(), CMD_FROM_COMMAND);
      EXPECT_EQ(reply->dataType(), FINAL_DATA);
      EXPECT_TRUE(reply->Messages == "first line\nsecond line\n");
      // Proves that the decoder rebuilt the exact subclass and not just some ReturnData.
      EXPECT_EQ(reply->sub_type(), c.code);
      release_element(got);
    }
    orig->rel_ref(nullptr);
  }
}

TEST_F(ReturnDataTest, ReplyListsCarryTheirSettings) {
  // The first three settings are the expected ones; the got_ fields are copied from the lists when
  // the table is built, so the replies must exist before it.
  struct Row {
    const char* list;
    int owner, locate;
    bool refcnt;
    int got_owner, got_locate;
    bool got_refcnt;
  };
  QclusterReturnData cluster(CMD_FROM_REMOTE_SCHEDD);
  QmachineReturnData machine(CMD_FROM_REMOTE_SCHEDD);
  QmachinegroupReturnData group(CMD_FROM_REMOTE_SCHEDD);
  QMclusterReturnData mcluster(CMD_FROM_REMOTE_SCHEDD);
  QJobReturnData job(CMD_FROM_REMOTE_SCHEDD);
  Row rows[] = {
      {"cluster", 1, 1, true, cluster.ClusterList.owner, cluster.ClusterList.locate, cluster.ClusterList._refcnt},
      {"machine", 0, 1, true, machine.MachineList.owner, machine.MachineList.locate, machine.MachineList._refcnt},
      {"machine's groups", 0, 1, true, machine.MachineGroupList.owner, machine.MachineGroupList.locate,
       machine.MachineGroupList._refcnt},
      {"machine group", 0, 1, true, group.MachineGroupList.owner, group.MachineGroupList.locate,
       group.MachineGroupList._refcnt},
      {"multicluster", 1, 0, true, mcluster.MClusterList.owner, mcluster.MClusterList.locate,
       mcluster.MClusterList._refcnt},
      {"job", 1, 1, true, job.JobList.owner, job.JobList.locate, job.JobList._refcnt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.got_owner, r.owner) << r.list;
    EXPECT_EQ(r.got_locate, r.locate) << r.list;
    EXPECT_EQ(r.got_refcnt, r.refcnt) << r.list;
  }
  EXPECT_TRUE(mcluster.GWScheddVersion.empty());
}

TEST_F(ReturnDataTest, CheckpointReplyHoldsItsUpdate) {
  auto* update = new Counted<CkptUpdateData>;
  update->get_ref(nullptr);
  update->StepId = "host.3.0";
  auto* reply = new CkptReturnData(update, CMD_FROM_REMOTE_SCHEDD);
  reply->get_ref(nullptr);
  // From here the reply's reference is the only one on the update. The reply itself is not a
  // counted type, so the single extra live object below is the update.
  update->rel_ref(nullptr);
  ASSERT_EQ(live(), base_ + 1) << "the reply keeps the update alive";
  Element* got = decode_fresh(record_of(reply));
  auto* back = dynamic_cast<CkptReturnData*>(got);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->ckptUpdateData(), nullptr);
  EXPECT_TRUE(back->ckptUpdateData()->StepId == "host.3.0");
  release_element(got);
  // Destroying the reply must also release the update, or TearDown finds one object too many.
  reply->rel_ref(nullptr);
}

}  // namespace
