/*
 * Exercises the checkpoint and migration update records: their starting values, the dispatch from
 * an event number to an operation, the event names and the ownership of attached remote
 * parameters. The recording subclasses override the operations so that each notes its name and
 * returns a number of its own. A test sets Event, calls processData and compares both traces with
 * a table row. The ownership test counts live objects before, during and after the life of an
 * update.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/common/CkptUpdateData.h"
#include "api/common/MigrateUpdateData.h"
#include "api/common/tests/Filled.h"

using namespace wire;

namespace {

// Records which operation processData chose.
class RecordingCkptUpdate : public CkptUpdateData {
 public:
  int processCkptStart(Step*) override { return note("start", 11); }
  int processCkptEnd(Step*) override { return note("end", 12); }
  int processCkptStartFail(Step*) override { return note("startfail", 13); }
  // This operation answers yes or no, so the 1 from note becomes true. The table then expects 1
  // both as the result of processData and in requestAnswer.
  bool requestCkpt(Step*) override { return note("request", 1) != 0; }
  // Appending, not assigning, exposes a double dispatch: two operations called for one event would
  // leave "startend", which matches no row.
  int note(const char* what, int rc) {
    called += what;
    return rc;
  }
  std::string called;
};

// The codes 21 to 24 differ for each operation, so a matching result shows that processData hands
// back what the chosen operation returned.
class RecordingMigrateUpdate : public MigrateUpdateData {
 public:
  int processMigrateEnd(Step*) override { return note("end", 21); }
  int processMigrateMessage(Step*) override { return note("message", 22); }
  int processMigrateReady(Step*) override { return note("ready", 23); }
  int processMigratePaused(Step*) override { return note("paused", 24); }
  int note(const char* what, int rc) {
    called += what;
    return rc;
  }
  std::string called;
};

TEST(CkptUpdateDataTest, ANewUpdateIsAStartWithZeroNumbers) {
  CkptUpdateData u;
  EXPECT_EQ(u.Event, CkptUpdateData::CKPT_START);
  EXPECT_EQ(u.StartTime + u.EndTime + u.ReturnCode + u.WallClockUsed + u.requestAnswer, 0);
  EXPECT_TRUE(u.StepId.empty() && u.ErrorMsg.empty());
  EXPECT_EQ(u.remoteParms(), nullptr);
  // Messages accumulate in call order; a second call does not replace the first text.
  u.ckptErrmsg("first. ");
  u.ckptErrmsg("second.");
  EXPECT_TRUE(u.ErrorMsg == "first. second.");
}

TEST(CkptUpdateDataTest, ProcessDataCallsTheOperationOfTheEvent) {
  // The mapping is not one to one: CKPT_STATUS shares the end operation with CKPT_END. CKPT_REMOTE
  // and the unknown number 77 call nothing and give 0.
  struct Row {
    int event;
    const char* called;
    int rc;
  } rows[] = {
      {CkptUpdateData::CKPT_REQUEST, "request", 1},
      {CkptUpdateData::CKPT_START, "start", 11},
      {CkptUpdateData::CKPT_END, "end", 12},
      {CkptUpdateData::CKPT_STATUS, "end", 12},
      {CkptUpdateData::CKPT_START_FAIL, "startfail", 13},
      {CkptUpdateData::CKPT_REMOTE, "", 0},
      {77, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    RecordingCkptUpdate u;
    u.Event = r.event;
    EXPECT_EQ(u.processData(nullptr), r.rc);
    EXPECT_EQ(u.called, r.called);
    // Only a request sets the answer; for the other events it keeps the 0 from construction.
    EXPECT_EQ(u.requestAnswer, r.event == CkptUpdateData::CKPT_REQUEST ? 1 : 0);
  }
  CkptUpdateData plain;
  plain.Event = CkptUpdateData::CKPT_REQUEST;
  EXPECT_EQ(plain.processData(nullptr), 0) << "the default refuses a job's own request";
}

TEST(CkptUpdateDataTest, EventNames) {
  EXPECT_STREQ(CkptUpdateData::eventName(CkptUpdateData::CKPT_START_FAIL), "CKPT_START_FAIL");
  EXPECT_STREQ(CkptUpdateData::eventName(CkptUpdateData::CKPT_STATUS), "CKPT_STATUS");
  EXPECT_STREQ(CkptUpdateData::eventName(-1), "UNKNOWN");
}

TEST(CkptUpdateDataTest, TheUpdateOwnsItsRemoteParameters) {
  install_counted_types();
  int base = live();
  {
    CkptUpdateData u;
    u.remoteParms(new Counted<RemoteCmdParms>);
    // The second record replaces the first, which must be deleted at once: the count is base + 1
    // here, not base + 2. Leaving the block then releases the second.
    u.remoteParms(new Counted<RemoteCmdParms>);
    EXPECT_EQ(live(), base + 1);
  }
  EXPECT_EQ(live(), base);
}

TEST(MigrateUpdateDataTest, ANewUpdateComesFromTheSchedulingDaemon) {
  MigrateUpdateData u;
  EXPECT_EQ(u.SendingProcess, MigrateUpdateData::UPDATE_FROM_SCHEDD);
  EXPECT_EQ(u.Event, MigrateUpdateData::MIGRATE_READY);
  EXPECT_EQ(u.ReturnCode, MigrateUpdateData::MIGRATE_OK);
  EXPECT_EQ(u.MigrateStatus.size() + u.ToList.size(), 0);
  u.migrateMsg("a");
  u.migrateMsg("b");
  EXPECT_TRUE(u.Message == "ab");
}

TEST(MigrateUpdateDataTest, ProcessDataCallsTheOperationNamedAfterTheEvent) {
  // Here each named event has its own operation. The number 9 matches none, so nothing is called
  // and the result is 0.
  struct Row {
    int event;
    const char* called;
    int rc;
  } rows[] = {
      {MigrateUpdateData::MIGRATE_READY, "ready", 23},
      {MigrateUpdateData::MIGRATE_PAUSED, "paused", 24},
      {MigrateUpdateData::MIGRATE_MESSAGE, "message", 22},
      {MigrateUpdateData::MIGRATE_END, "end", 21},
      {9, "", 0},
  };
  for (const Row& r : rows) {
    RecordingMigrateUpdate u;
    u.Event = r.event;
    EXPECT_EQ(u.processData(nullptr), r.rc) << r.event;
    EXPECT_EQ(u.called, r.called) << r.event;
  }
}

}  // namespace
