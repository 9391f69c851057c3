// The status intake of a node-side step: the starter's report and who may
// send it, what a new state changes on the node, a status left by a starter
// that died, the settling of the usage at the step's end, and the wire form
// and retry rules of the report sent on to the scheduling daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "spool/StatusFile.h"
#include "SendStatusOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StatusUpdateInboundTransaction.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

// The cases drive a step from the test's one thread and reach the members
// its locks guard without taking them.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {
using namespace startd_unit;

// The id does three jobs in these cases: it names the step put in the starter table, it is routed
// ahead of a report to pick that step, and it ends the name of the step's status file. Changing it
// changes all three together.
const char* kStepId = "schedd.example.4.0";

// A step of this machine in the daemon's starter table, reporting to no
// scheduling daemon (so nothing leaves the test).
TableStep table_step(Startd& d, Status::state_code state) {
  return TableStep(d, state, kStepId);
}

TEST(StartdStatusIntakeTest, StarterReportIsTakenOnlyFromTheClusterForAStepHere) {
  // A refused report is answered with -1 and must leave both the state and the activity as they
  // were, PENDING and 2048. The accepted one is answered with 1 and moves them to RUNNING and 2.
  struct Case {
    const char* name;
    bool daemon;
    const char* step_id;
    bool whole;  // the Status is sent whole, else cut short
    Status::state_code sent;
    int want_answer;
    Status::state_code want_state;
    int want_activity;
  } cases[] = {
      {"running from the starter", true, kStepId, true, Status::STATE_RUNNING, 1, Status::STATE_RUNNING, 2},
      {"from a user of the node", false, kStepId, true, Status::STATE_RUNNING, -1, Status::STATE_PENDING,
       2048},
      {"for a step not here", true, "schedd.example.9.0", true, Status::STATE_RUNNING, -1,
       Status::STATE_PENDING, 2048},
      {"a status cut short", true, kStepId, false, Status::STATE_RUNNING, -1, Status::STATE_PENDING, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_PENDING);
    // The activity is planted by hand so that a refused report can be seen to leave it alone; the
    // accepted row must replace 2048 with 2.
    step->State = 2048;
    // The message gives a status cut short something to lose. Its effect is checked at the end of
    // the loop for that row.
    step->_status->setMessage(string("earlier"), Status::MSG_INFO);
    StreamPair p;
    CvStream& out = *p.peer;
    // The same route() call writes or reads depending on the direction set last, so encode() must
    // come before the report and decode() before the answer is read.
    out.encode();
    string sid(c.step_id);
    ASSERT_TRUE(out.route(sid));
    Status sent;
    sent.state(c.sent);
    if (c.whole) {
      ASSERT_TRUE(sent.routeFastPath(out));
    } else {
      // Here a bare state number stands where a whole Status is expected. The record ends right
      // after it, so the intake recognises the step id but runs out of data while reading the
      // status.
      int state = c.sent;
      ASSERT_TRUE(out.route(state));
    }
    // The whole report is written before the transaction runs, because one thread plays both ends:
    // the intake must find its input waiting, and its answer is read after it has returned.
    ASSERT_TRUE(out.endofrecord(1));

    StatusUpdateInboundTransaction t;
    run_from(t, p.node, c.daemon);

    out.decode();
    int answer = 0;
    ASSERT_TRUE(out.route(answer) && out.skiprecord());
    EXPECT_EQ(answer, c.want_answer);
    EXPECT_EQ(step->_status->state(), c.want_state);
    EXPECT_EQ(step->State, c.want_activity);
    // A failed read is not free of effects: the state stays PENDING, but the message planted above
    // is gone. The other refused rows make no claim about messages.
    if (!c.whole) {
      EXPECT_EQ(step->_status->messages().size(), 0) << "the messages of a status cut short go";
    }
  }
}

// A final report does more than change the state. Its usages go into the step's cumulative totals,
// the larger step usage is settled into the dispatch usage, and an event is recorded there.
TEST(StartdStatusIntakeTest, TerminatedReportAddsItsUsageAndSettlesTheDispatchUsage) {
  Startd d(1);
  TableStep step = table_step(d, Status::STATE_RUNNING);
  StreamPair p;
  CvStream& out = *p.peer;
  out.encode();
  string sid(kStepId);
  Status sent;
  sent.state(Status::STATE_COMPLETED);
  // The helpers count user time in microseconds, so 2500000 is 2.5 seconds. The step and the
  // starter get clearly different values, so that swapping the two totals would show.
  set_utime(sent.stepUsage(), 2500000);
  set_utime(sent.starterUsage(), 300);
  ASSERT_TRUE(out.route(sid) && sent.routeFastPath(out) && out.endofrecord(1));
  StatusUpdateInboundTransaction t;
  run_from(t, p.node, true);
  out.decode();
  int answer = 0;
  ASSERT_TRUE(out.route(answer) && out.skiprecord());
  EXPECT_EQ(answer, 1);
  // Nothing was accumulated on this step before, so after one report the totals equal the reported
  // values, 2500000 and 300.
  EXPECT_EQ(cumulative_utime(*step, &StartdStep::step_usage_cumulative), 2500000);
  EXPECT_EQ(cumulative_utime(*step, &StartdStep::starter_usage_cumulative), 300);
  ASSERT_NE(step->dispatchUsage(), nullptr);
  EXPECT_EQ(utime(step->dispatchUsage()->step_usage), 2500000) << "the reported usage beats an empty sample";
  // The count is asserted before event(0) is read, and it also shows that one final report leaves
  // one event, not several.
  ASSERT_EQ(step->dispatchUsage()->eventCount(), 1);
  EXPECT_STREQ(step->dispatchUsage()->event(0)->event_name.c_str(), "completed");
}

// What the starter reports while the step runs is in the status file at
// once: a daemon restarted after it rebuilds the step in that state, not in
// the state it was started in.
TEST(StartdStatusIntakeTest, ReportsWhileTheStepRunsAreKeptInTheStatusFile) {
  // A start_time of 0 stands for a step that has not started. For that row the file must hold no
  // start time record at all, rather than a record with the value 0.
  struct Case {
    const char* name;
    Status::state_code sent;
    time_t start_time;
    int exit_status;
  } cases[] = {
      {"running with its start time", Status::STATE_RUNNING, 1712345678, 0},
      {"suspended", Status::STATE_SUSPENDED, 1712345600, 0},
      {"ready before the start", Status::STATE_READY, 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_PENDING);
    std::string path = dir.path() + "/job_status." + kStepId;
    // The directory is shared by the rows, so the file of the row before has to go first.
    // Otherwise its start time record would still be there when the READY row expects none.
    unlink(path.c_str());
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    // The step is given a file object on the new path. Its Status keeps a pointer of its own to
    // the same object, so it must be set again after the old object is deleted.
    delete step->status_file;
    step->status_file = new StatusFile(StatusFile::by_path, string(path.c_str()));
    step->_status->statusFile(step->status_file);
    // PENDING is saved first as the state the step was started in. Reading back RUNNING, SUSPENDED
    // or READY then proves that the report itself reached the file.
    ASSERT_EQ(step->status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_PENDING)),
              StatusFile::STATUS_FILE_OK);
    StreamPair p;
    CvStream& out = *p.peer;
    out.encode();
    string sid(kStepId);
    Status sent;
    sent.state(c.sent);
    sent.startTime(c.start_time);
    sent.exitStatus(c.exit_status);
    ASSERT_TRUE(out.route(sid) && sent.routeFastPath(out) && out.endofrecord(1));
    StatusUpdateInboundTransaction t;
    run_from(t, p.node, true);
    out.decode();
    int answer = 0;
    ASSERT_TRUE(out.route(answer) && out.skiprecord());
    EXPECT_EQ(answer, 1);

    // A second object on the same path reads what is on disk, so the check does not depend on
    // anything the step's own file object holds in memory.
    StatusFile again(StatusFile::by_path, string(path.c_str()));
    // The starting values of -1 differ from the expected exit status 0 and from the expected start
    // times, so a restore that set nothing could not pass for a good one.
    int state = -1, exit_status = -1;
    int64_t start = -1;
    ASSERT_EQ(again.restore(StatusFile::STATE, state), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(state, c.sent);
    ASSERT_EQ(again.restore(StatusFile::MASTER_EXIT_STATUS, exit_status), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(exit_status, c.exit_status);
    if (c.start_time > 0) {
      ASSERT_EQ(again.restore(StatusFile::START_TIME, start), StatusFile::STATUS_FILE_OK);
      EXPECT_EQ(start, static_cast<int64_t>(c.start_time));
    } else {
      // Asking for a record that was not written ends in STATUS_FILE_EOF, which is how a reader
      // tells a missing start time from one that was saved.
      EXPECT_EQ(again.restore(StatusFile::START_TIME, start), StatusFile::STATUS_FILE_EOF);
    }
  }
}

TEST(StartdStatusIntakeTest, NewStatesChangeTheActivityOfTheStep) {
  struct Case {
    Status::state_code state;
    // The activity expected afterwards, always starting from 2048. For READY and PREEMPTED that is
    // the starting value again; for example COMPLETED gives 4096 and VACATED gives 8.
    int activity;
    // The expected run_count of a new step. RUNNING raises it to 1, while SOME_RUNNING reaches the
    // same activity 2 and leaves it at 0, so a run is counted when the step is fully running.
    int runs;
  } cases[] = {
      {Status::STATE_READY, 2048, 0},     {Status::STATE_SOME_RUNNING, 2, 0}, {Status::STATE_RUNNING, 2, 1},
      {Status::STATE_COMPLETED, 4096, 0}, {Status::STATE_REJECTED, 4, 0},     {Status::STATE_REMOVED, 4, 0},
      {Status::STATE_VACATED, 8, 0},      {Status::STATE_PREEMPTED, 2048, 0},
  };
  Startd d(1);
  for (const Case& c : cases) {
    StartdStep s;
    s.State = 2048;
    // handle_state_change() is called with both locks held, the status lock taken before the step
    // lock, and they are released in the opposite order.
    StatusLockGuard statusHold(s, "test");
    StepLockGuard stepHold(s, "test");
    s.handle_state_change(c.state);
    stepHold.release();
    statusHold.release();
    EXPECT_EQ(s.State, c.activity) << Status::stateName(c.state);
    EXPECT_EQ(s.run_count, c.runs) << Status::stateName(c.state);
  }
}

TEST(StartdStatusIntakeTest, StatusOfADeadStarterBecomesFinal) {
  // What the starter had last reported decides the outcome. PENDING and READY mean the step did
  // not get to run and become REJECTED; SOME_RUNNING, RUNNING and PREEMPTED become VACATED;
  // COMPLETED and REMOVED are final already and stay.
  struct Case {
    Status::state_code before;
    Status::state_code after;
  } cases[] = {
      {Status::STATE_PENDING, Status::STATE_REJECTED},     {Status::STATE_READY, Status::STATE_REJECTED},
      {Status::STATE_SOME_RUNNING, Status::STATE_VACATED}, {Status::STATE_RUNNING, Status::STATE_VACATED},
      {Status::STATE_PREEMPTED, Status::STATE_VACATED},    {Status::STATE_COMPLETED, Status::STATE_COMPLETED},
      {Status::STATE_REMOVED, Status::STATE_REMOVED},
  };
  for (const Case& c : cases) {
    StartdStep s;
    Status st;
    st.state(c.before);
    // The step borrows a Status that lives on the stack, so the pointer has to be taken back
    // before the step is destroyed.
    s._status = &st;
    StepLockGuard stepHold(s, "test");
    s.validateStatus();
    stepHold.release();
    EXPECT_EQ(st.state(), c.after) << Status::stateName(c.before);
    bool changed = c.before != c.after;
    // One error message goes with a changed state and none with a kept one, so a starter that
    // reported its end properly is not blamed for dying. The size is asserted before messages()[0]
    // is read.
    ASSERT_EQ(st.messages().size(), changed ? 1 : 0) << Status::stateName(c.before);
    if (changed) {
      EXPECT_STREQ(st.messages()[0].c_str(), "Starter terminated abnormally without reporting status.");
      EXPECT_EQ(st.messageLevel(), Status::MSG_ERROR);
    }
    // Locals are destroyed in reverse order, st before s. Without this reset the step's destructor
    // would run while holding a pointer to a Status that is already gone.
    s._status = nullptr;
  }
}

TEST(StartdStatusIntakeTest, TheLargestStepUserTimeSettlesTheUsage) {
  // Three sources compete: the current sample in the dispatch usage, an optional saved snapshot,
  // and the total reported by the starter. The largest step user time wins, and a tie between
  // report and sample stays with the sample.
  struct Case {
    const char* name;
    int64_t sampled;   // the dispatch usage's step user time
    int64_t snapshot;  // -1: no snapshot
    int64_t reported;  // the cumulative total from the starter
    int64_t want;      // the dispatch usage and the total afterwards
  } cases[] = {
      {"the report beats the sample", 1000, -1, 5000, 5000},
      {"the sample beats the report", 7000, -1, 5000, 7000},
      {"a tie keeps the sample", 5000, -1, 5000, 5000},
      {"the snapshot beats the sample", 1000, 9000, 5000, 9000},
      {"the report beats the snapshot", 1000, 3000, 5000, 5000},
      {"microseconds decide equal seconds", 2000001, -1, 2000000, 2000001},
  };
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_RUNNING);
    DispatchUsage* du = s->dispatchUsage();
    ASSERT_NE(du, nullptr);
    // save_usage() takes its snapshot from the dispatch usage, so the snapshot's values are put
    // there first and overwritten with the sample afterwards. Setting the sample earlier would
    // snapshot the wrong numbers.
    if (c.snapshot >= 0) {
      set_utime(du->step_usage, c.snapshot);
      set_utime(du->starter_usage, 11);
      StartdStep& held = *s;
      StepLockGuard stepHold(held, "test");
      EXPECT_EQ(held.save_usage(), 0);
    }
    set_utime(du->step_usage, c.sampled);
    // The starter times 11, 22 and 33 mark the snapshot, the sample and the report. They show
    // which source was chosen even when step times are equal.
    set_utime(du->starter_usage, 22);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, c.reported);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 33);
    {
      StartdStep& held = *s;
      StepLockGuard stepHold(held, "test");
      held.set_best_usage();
    }
    // The winner is written to both places. With a sample of 7000 and a report of 5000, the
    // cumulative total is raised to 7000 as well.
    EXPECT_EQ(utime(du->step_usage), c.want);
    EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), c.want);
    // The starter usage comes from the same source as the winning step usage and is not compared
    // on its own. In the tie, 5000 equals both report and sample, so the first test fails and 22
    // is expected, though 33 is larger. With the snapshot at 9000, 11 is expected.
    int64_t starter = c.want == c.reported && c.want != c.sampled ? 33 : (c.want == c.snapshot ? 11 : 22);
    EXPECT_EQ(utime(du->starter_usage), starter);
  }
}

TEST(StartdStatusIntakeTest, ReportToTheSchedulerCarriesUsagesOnlyWhenFinalAndAccounted) {
  // Usages are expected for a final state with accounting on, or for a final state whose version
  // is lost (-1). A completed step with no accounting bits and a known version sends none, and
  // version 210 is expected to send a second record instead.
  struct Case {
    const char* name;
    int oldest;
    Status::state_code state;
    int acct;
    bool usages;
    bool second_record;
  } cases[] = {
      {"running", CV_PROTOCOL_VERSION, Status::STATE_RUNNING, Step::ACCTING_ON, false, false},
      {"completed with accounting", CV_PROTOCOL_VERSION, Status::STATE_COMPLETED, Step::ACCTING_ON, true,
       false},
      {"completed without accounting", CV_PROTOCOL_VERSION, Status::STATE_COMPLETED, 0, false, false},
      {"an old node", 210, Status::STATE_COMPLETED, Step::ACCTING_DETAIL, false, true},
      // Rebuilt from a status file that kept neither the version nor the
      // accounting bits: the receiver's form, usages for its end.
      {"ended, version lost", -1, Status::STATE_VACATED, 0, true, false},
      {"running, version lost", -1, Status::STATE_RUNNING, 0, false, false},
  };
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, c.state);
    s->setOldestCVVersion(c.oldest);
    s->acctFlags(c.acct);
    // This time travels in the report. The receiver starts its own variable at -1, so reading 0
    // shows that the value was really sent.
    s->dispatchTime(0);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 4200);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 17);
    // The step leaves the table before the transaction is built, so the report must work from the
    // step it was given and not from a lookup.
    d.Starters.removeEntry(s);
    StreamPair p;
    // The scheduler's side needs its own thread: executeCommand() sends the report and takes in
    // the acknowledgement before it returns, so someone must read and answer meanwhile. An ASSERT
    // in here leaves the lambda, not the test.
    std::thread schedd([&] {
      CvStream& in = *p.peer;
      in.decode();
      int number = 0, when = -1;
      string sid;
      Status st;
      // The order of these reads is the wire order: command number, step id, dispatch time,
      // status. What follows the status differs from row to row and is left to
      // expect_report_end().
      ASSERT_TRUE(in.route(number) && in.route(sid) && in.route(when) && st.routeFastPath(in));
      EXPECT_EQ(number, JobStatusCmd);
      EXPECT_STREQ(sid.c_str(), kStepId);
      EXPECT_EQ(when, 0);
      EXPECT_EQ(st.state(), c.state);
      ASSERT_NO_FATAL_FAILURE(expect_report_end(in, c.usages, 4200, 17, c.second_record));
      in.encode();
      int ack = 1;
      ASSERT_TRUE(in.route(ack) && in.endofrecord(1));
    });
    auto* t = new SendStatusOutboundTransaction(s);
    // The test holds its own reference across the run, since it reads the acknowledgement from the
    // transaction afterwards; the reference is dropped last.
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.node));
    // The thread uses the row, the sockets and the step by reference, so it must be joined before
    // this round of the loop ends.
    schedd.join();
    EXPECT_EQ(t->ack, 1);
    t->rel_ref("test");
  }
}

TEST(StartdStatusIntakeTest, FailedReportIsRetriedWhileItCanStillMatter) {
  TempDir dir("statusretry");
  ASSERT_FALSE(dir.path().empty());
  // A retry is wanted in two situations: the step is still in the table, or it is gone but its
  // final status still has a file in the terminated directory. A shutdown or a purge port turns
  // the first of these into a dequeue.
  struct Case {
    const char* name;
    bool shutting_down;
    bool in_table;
    bool terminated_file;
    Status::state_code state;
    int purge_port;
    int want;
  } cases[] = {
      {"step still here", false, true, false, Status::STATE_RUNNING, -1, OutboundTransAction::RETRY},
      {"daemon shutting down", true, true, false, Status::STATE_RUNNING, -1, OutboundTransAction::DEQUEUE},
      {"final status with its file kept", false, false, true, Status::STATE_COMPLETED, -1,
       OutboundTransAction::RETRY},
      {"final status without its file", false, false, false, Status::STATE_COMPLETED, -1,
       OutboundTransAction::DEQUEUE},
      {"step gone, status not final", false, false, true, Status::STATE_RUNNING, -1,
       OutboundTransAction::DEQUEUE},
      {"to a purge command", false, true, false, Status::STATE_RUNNING, 9999, OutboundTransAction::DEQUEUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    d.terminated_dir = string((dir.path() + "/terminated").c_str());
    // The result is not checked because the directory is there already from the second row on.
    mkdir(d.terminated_dir.c_str(), 0755);
    std::string file = dir.path() + "/terminated/job_status." + kStepId;
    // A file left by the row before would turn "final status without its file" into a retry, so
    // each row starts without one.
    unlink(file.c_str());
    if (c.terminated_file) close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    TableStep s = table_step(d, c.state);
    s->purge_command_port = c.purge_port;
    // The transaction is built while the step is still in the table and the entry is removed
    // afterwards, so reInit() has to look at the table as it is at the time of the retry.
    auto* t = new SendStatusOutboundTransaction(s);
    t->get_ref("test");
    if (!c.in_table) d.Starters.removeEntry(s);
    d.shutting_down = c.shutting_down ? 1 : 0;
    EXPECT_EQ(t->reInit(1), c.want);
    d.shutting_down = 0;
    d.Starters.removeEntry(s);
    t->rel_ref("test");
  }
}

// Where the intake passes a change of the node's own status: straight to
// the scheduling daemon for a step of no tree and for a top node without
// children, up the tree otherwise (here into a cycle that waits for the
// node's child); a READY after a RUNNING nowhere.
TEST(StartdStatusIntakeTest, AChangeGoesStraightOrUpTheTreeByThePlaceOfTheNode) {
  // This is the start of the log line for a report sent straight to the scheduling daemon. It
  // stops before the state name, so it fits whichever state is sent.
  const std::string straight = std::string("JOB_STATUS: Job ") + kStepId + " Status = ";
  const char* held = "had status->old_state = RUNNING so not sending to schedd";
  // A level of -1 means no tree, 0 the top node and 1 a node below it. With the same level 0, no
  // children sends READY straight on, while one child opens a cycle.
  struct Case {
    const char* name;
    const char* parent;
    int level;
    int children;
    Status::state_code old_state, new_state;
    const char* logged;
    bool cycle;  // a roll-up cycle is open afterwards
  } cases[] = {
      {"a step of no tree", "", -1, 0, Status::STATE_PENDING, Status::STATE_READY, straight.c_str(), false},
      {"a top node without children", "schedd.example", 0, 0, Status::STATE_PENDING, Status::STATE_READY,
       straight.c_str(), false},
      {"a top node with a child", "schedd.example", 0, 1, Status::STATE_PENDING, Status::STATE_READY,
       "There is no expected state and the previous state was PENDING.", true},
      {"a node below the top with a child", "parent.example", 1, 1, Status::STATE_READY, Status::STATE_RUNNING,
       "There is no expected state and the new state is RUNNING.", true},
      {"a change the tree does not collect", "schedd.example", 0, 1, Status::STATE_RUNNING,
       Status::STATE_SUSPENDED, straight.c_str(), false},
      {"READY after RUNNING, no tree", "", -1, 0, Status::STATE_RUNNING, Status::STATE_READY, held, false},
      {"READY after RUNNING, in a tree", "schedd.example", 0, 1, Status::STATE_RUNNING, Status::STATE_READY, held,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, c.old_state);
    step->_parent_node = c.parent;
    step->_level = c.level;
    step->_children = c.children;
    // The capture begins after the step has been set up, so the text holds what the change of
    // state logs and nothing from the preparation.
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL);
    {
      StatusLockGuard statusHold(*step, "test");
      // Setting the old state and then the new one makes the old one the previous state, which
      // both the READY after RUNNING rule and the tree's choice of message depend on.
      step->_status->state(c.old_state);
      step->_status->state(c.new_state);
      step->processStatus();
    }
    std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    // Comparing pointers is enough here: the rows that expect a straight report store this very
    // pointer, and the string is not changed after the table is built. For the other rows the
    // straight line must be absent.
    EXPECT_EQ(text.find(straight) != std::string::npos, c.logged == straight.c_str()) << text;
    ChildrenStatusGuard childrenHold(*step, "test");
    // An _hstate other than STATE_UNINITIALIZED is the sign of an open cycle. It is read under the
    // children lock, after the status lock was released at the end of the block above.
    EXPECT_EQ(step->_hstate != Status::STATE_UNINITIALIZED, c.cycle);
    // The cycle opened by a row is closed and the list of children emptied while the lock is still
    // held, before the step and its daemon go away.
    step->cleanHierarchicalStatus();
    step->children_status.clearList();
  }
}

}  // namespace
