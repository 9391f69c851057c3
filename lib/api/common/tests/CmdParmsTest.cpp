/*
 * Exercises the parameter records commands send: their wire layout, starting values, verification
 * data and ownership of the objects they hold. The fixture installs the counted types, notes the
 * number of live objects and expects the same number after each test. A test that takes a
 * reference with get_ref must therefore give it back with rel_ref before it ends. Objects handed
 * to a parameters object are released when replaced or when that object is destroyed, and
 * display_ref shows the count in between.
 */
#include <gtest/gtest.h>

#include "api/common/CmdParms.h"
#include "api/common/tests/Filled.h"

using namespace wire;

namespace {

class CmdParmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_counted_types();
    base_ = live();
  }
  void TearDown() override { EXPECT_EQ(live(), base_); }
  int base_ = 0;
};

// Builds the expected bytes of one text field: id, type code, length, text, then zero bytes up to
// a multiple of four. "abc" makes 12 + 3 = 15 bytes and gets one zero. The length written is 3,
// without the padding.
std::string text_field(int id, const char* text) {
  std::string out = xdr_int(id) + xdr_int(CV_StringType) + xdr_int(static_cast<int>(strlen(text))) + text;
  while (out.size() % 4) out += '\0';
  return out;
}
std::string int_field(int id, int v) {
  return xdr_int(id) + xdr_int(CV_IntegerType) + xdr_int(v);
}

TEST_F(CmdParmsTest, RemoteCmdParmsTravelInFieldOrderWithTheirDefaults) {
  auto* r = new RemoteCmdParms;
  r->get_ref(nullptr);
  EXPECT_EQ(r->SocketPort, -1);
  EXPECT_EQ(r->OrigCmd, -1);
  std::string want = xdr_int(CV_RemoteCmdParmsType);
  // The loop relies on the ids from OrigCluster to DaemonName being consecutive and all naming
  // text fields. A field of another type placed in that range would need its own entry here.
  for (int id = CV_VarRemoteCmdParmsOrigCluster; id <= CV_VarRemoteCmdParmsDaemonName; ++id)
    want += text_field(id, "");
  want += int_field(CV_VarRemoteCmdParmsSocketPort, -1) + int_field(CV_VarRemoteCmdParmsOrigCmd, -1) +
          text_field(CV_VarRemoteCmdParmsHostlistHostname, "") + xdr_int(CV_SpecificationEnd);
  // The first four bytes are left out of the comparison, which starts at the type code.
  EXPECT_EQ(record_of(r).substr(4), want);
  r->rel_ref(nullptr);
}

TEST_F(CmdParmsTest, GettersAnswerCopiesOfTheRoutingFields) {
  RemoteCmdParms* r = filled_remote();
  r->get_ref(nullptr);
  string orig = r->getOrigClusterName();
  orig += "-changed";
  EXPECT_TRUE(r->OrigCluster == "east");
  EXPECT_TRUE(r->getRemoteClusterName() == "west");
  EXPECT_TRUE(r->getOrigHostName() == "cmd.east");
  EXPECT_TRUE(r->getLocalOutboundSchedd() == "out.east");
  r->rel_ref(nullptr);
}

TEST_F(CmdParmsTest, ParametersOwnTheirRemoteCmdParms) {
  auto* p = new CvCancelParms(CMD_FROM_USER);
  p->get_ref(nullptr);
  auto* first = new Counted<RemoteCmdParms>;
  auto* second = new Counted<RemoteCmdParms>;
  second->get_ref(nullptr);  // an outside holder
  p->remoteCmdParms(first);
  // Both records are alive: the first is held by the parameters, the second so far only by the
  // test's own reference.
  EXPECT_EQ(live(), base_ + 2);
  p->remoteCmdParms(second);
  EXPECT_EQ(live(), base_ + 1) << "the replaced record is deleted";
  // The count stays at 2, one for the test and one for the parameters. Taking a reference without
  // dropping the old one would make it 3.
  p->remoteCmdParms(second);
  EXPECT_EQ(second->display_ref(), 2) << "setting the held record again keeps it";
  p->rel_ref(nullptr);
  EXPECT_EQ(second->display_ref(), 1) << "the destructor drops the parameters' reference";
  second->rel_ref(nullptr);
}

TEST_F(CmdParmsTest, VerificationDataCoversCommandUserAndTime) {
  CvHoldParms p(CMD_FROM_SCHEDD);
  p.Cmd = 40;
  p.Uid = 7;
  p.Timestamp = 1700000000;
  p.Name = "corva";
  // This stale entry shows that the data is replaced: appending two words to it would give a size
  // of 3.
  p.EncryptionData.insert(99u);
  EXPECT_EQ(enCryptData(&p, p.EncryptionData), 0);
  ASSERT_EQ(p.EncryptionData.size(), 2) << "the old data is replaced";
  // The same fields must give the same two words again, or a later recomputation could not be
  // compared with the stored data.
  Vector<unsigned int> again(0, 5);
  enCryptData(&p, again);
  EXPECT_EQ(again[0], p.EncryptionData[0]);
  EXPECT_EQ(again[1], p.EncryptionData[1]);

  struct Change {
    const char* what;
    void (*apply)(CvHoldParms&);
  } changes[] = {
      {"command", [](CvHoldParms& q) { q.Cmd = 41; }},
      {"uid", [](CvHoldParms& q) { q.Uid = 8; }},
      {"time stamp", [](CvHoldParms& q) { q.Timestamp += 1; }},
      {"user name", [](CvHoldParms& q) { q.Name = "corvb"; }},
  };
  for (const Change& c : changes) {
    // Each round starts from a fresh copy of the four fields, so the one applied change is the
    // only difference.
    CvHoldParms q(CMD_FROM_SCHEDD);
    q.Cmd = p.Cmd;
    q.Uid = p.Uid;
    q.Timestamp = p.Timestamp;
    q.Name = p.Name;
    c.apply(q);
    Vector<unsigned int> other(0, 5);
    enCryptData(&q, other);
    // A change may leave one of the two words as it was; the pair as a whole must differ.
    EXPECT_TRUE(other[0] != p.EncryptionData[0] || other[1] != p.EncryptionData[1]) << c.what;
  }
}

TEST_F(CmdParmsTest, ConstructionValuesAreTheDocumentedOnes) {
  QueryParms q(CMD_FROM_CM);
  EXPECT_EQ(q.cmdType(), CMD_FROM_CM);
  EXPECT_EQ(q.Flag, 0);
  EXPECT_EQ(q.DataFilter, 0);
  EXPECT_EQ(q.Options, -1);
  EXPECT_EQ(q.UserList.size(), 0);
  EXPECT_EQ(q.UserList.get_increment(), 5);
  // Comparing addresses shows that the accessor gives the member itself, so writing through it
  // changes the record.
  EXPECT_EQ(&q.specificationVector(), &q.EnumVector);
  EXPECT_EQ(q.remoteCmdParms(), nullptr);

  CkptParms c(CMD_FROM_STARTD);
  EXPECT_EQ(c.Port, -1);
  EXPECT_EQ(c.AdminCmd, 0);
  EXPECT_EQ(c.CkptTimeLimit.resourceType(), CvLimit::LIMIT_CKPT_TIME);
  EXPECT_EQ(c.CkptTimeLimit.hard(), -1);
  EXPECT_EQ(c.CkptTimeLimit.soft(), -1);
  EXPECT_EQ(c.CkptType, CkptParms::CKPT_AND_CONTINUE);
  EXPECT_EQ(c.WaitOption, CkptParms::WAIT);
  // Without an argument the name is that of the object's own type; the form with a number also
  // answers for values outside the list.
  EXPECT_STREQ(c.typeName(), "CKPT_AND_CONTINUE");
  EXPECT_STREQ(CkptParms::typeName(CkptParms::CKPT_ABORT), "CKPT_ABORT");
  EXPECT_STREQ(CkptParms::typeName(42), "UNKNOWN");

  MigrateParms m(CMD_FROM_SCHEDD);
  EXPECT_EQ(m.migrateType(), MigrateParms::MIGRATE_START);
  EXPECT_EQ(m.Port, -1);
  EXPECT_EQ(m.WaitOption, 1);
  EXPECT_EQ(m.MessageOption, MIGRATE_MESSAGE_NONE);
  EXPECT_EQ(m.FromList.get_increment(), 5);
  EXPECT_EQ(m.credential(), nullptr);
  EXPECT_EQ(m.cpuUsages().size(), 0);

  CvHoldParms h(CMD_FROM_SCHEDD);
  EXPECT_EQ(h.Steplist.get_increment(), 5);
}

TEST_F(CmdParmsTest, HoldingTheSameCredentialAgainKeepsItValid) {
  auto* cred = new Counted<Credential>;
  {
    MigrateParms m(CMD_FROM_SCHEDD);
    m.credential(cred);
    // No one else holds the credential, so its count is 1. Dropping the old reference before
    // taking the new one would reach 0 and delete the object being set.
    m.credential(cred);
    EXPECT_EQ(cred->display_ref(), 1);
    HalcyonCkptParms h(CMD_FROM_STARTD);
    h.credential(cred);
    h.credential(cred);
    EXPECT_EQ(cred->display_ref(), 2);
    auto* other = new Counted<Credential>;
    // Replacing it in the second holder gives back one reference, from 2 to 1; the first holder
    // still has its own.
    h.credential(other);
    EXPECT_EQ(cred->display_ref(), 1);
  }
  EXPECT_EQ(live(), base_) << "both parameters released their credentials";
}

TEST_F(CmdParmsTest, DestroyedMigrateParmsReleaseEachCpuUsageOnce) {
  auto* kept = new Counted<CpuUsage>;
  kept->get_ref(nullptr);
  {
    MigrateParms m(CMD_FROM_SCHEDD);
    m.addCpuUsage(new Counted<CpuUsage>);
    m.addCpuUsage(kept);
    m.addCpuUsage(nullptr);
    m.cpuUsages().insert(nullptr);  // a null entry put there directly
    // Two records and the null inserted directly make 3, so addCpuUsage(nullptr) added nothing.
    // The destructor must step over the null entry.
    EXPECT_EQ(m.cpuUsages().size(), 3);
    EXPECT_EQ(kept->display_ref(), 2);
  }
  EXPECT_EQ(kept->display_ref(), 1);
  // The usage held only by the parameters is gone; the one left is kept, alive through the test's
  // own reference.
  EXPECT_EQ(live(), base_ + 1);
  kept->rel_ref(nullptr);
}

TEST_F(CmdParmsTest, ModifyParmsOwnTheirValues) {
  CvModifyParms m(CMD_FROM_USER);
  m.addChange(SYSPRIO, Element::allocate_int(5));
  m.addChange(ACCOUNT_NO, Element::allocate_string("acct"));
  EXPECT_EQ(m.Typelist.size(), 2);
  // Types and values sit in two separate lists, so clearing must empty both or later entries would
  // no longer line up.
  m.clearChanges();
  EXPECT_EQ(m.Typelist.size(), 0);
  EXPECT_EQ(m.Datalist.size(), 0);
  m.addChange(WALL_CLOCK_LIMIT, Element::allocate_int64(3600));
  // The destructor frees the last value (the sanitizer build checks it).
}

}  // namespace
