/*
 * Builds model jobs, steps, nodes and machines in memory, turns them into CVQ records and checks
 * the copied fields, the texts made from them and their release. Most record tests go through
 * JobRecord, which keeps a model job and its record together; the others call a single builder or
 * formatting function directly. A record points to its parent record and keeps its model objects
 * alive until it is freed. Freeing takes two steps in a fixed order: the Free function empties the
 * record, then free() gives back the struct itself.
 */
#include "CvqRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "CvqGlobals.h"
#include "job/tests/JobTestSupport.h"
#include "util/Ref.h"
#include "util/testing/UtcTimeZone.h"

namespace {

using jobtest::machine;

// Holds a model job for the test and the record made from it.
struct JobRecord {
  // The job is held in the initializer list, before the body builds the record, so it has an owner
  // by the time Create_CVQ_JOB sees it.
  explicit JobRecord(Job* j, int m_option = 0, CvqRecordScope scope = CVQ_ALL_FIELDS) : job(j, "test") {
    rec = Create_CVQ_JOB(j, m_option, scope);
  }
  // Free_CVQ_JOB releases the contents and leaves the struct, which free() then returns. Members
  // are destroyed after this body, so the job outlives its record.
  ~JobRecord() {
    Free_CVQ_JOB(rec);
    free(rec);
  }
  Ref<Job> job;
  CVQ_JOB* rec;
};

// Gives a step with just a number, a name and a mode; number 1 is named "s1". No reference is
// taken here, so the caller must add the step to a job or hold it.
Step* plain_step(int number, Step::parallel_mode mode) {
  Step* s = Step::createNew();
  s->_number = number;
  s->_name = string::format("s%d", number);
  s->_parallel_mode = mode;
  return s;
}

// The job number is 12 whatever the id says. Tests vary the id because the host part of a step's
// id is taken from it: "host.dom.example.7" yields "host.dom.example".
Job* plain_job(const char* id) {
  Job* j = Job::createNew();
  j->number(12);
  j->id(string(id));
  j->scheddHost(string("sched.example.com"));
  return j;
}

TEST(CvqRecordsTest, JobRecordCopiesTheJobAndItsSteps) {
  // Two steps, each with one node of two machines; the counts checked below follow from these
  // arguments.
  JobRecord r(jobtest::make_job(2, 1, 2));
  CVQ_JOB* j = r.rec;
  EXPECT_EQ(10, j->version);
  EXPECT_EQ(42, j->number);
  EXPECT_STREQ("myjob", j->name);
  EXPECT_STREQ("h1", j->schedd_host);
  EXPECT_STREQ("sub1", j->submit_host);
  EXPECT_EQ(1700000000, j->q_date);
  EXPECT_STREQ("alice", j->uname);
  EXPECT_EQ(1001u, j->uid);
  EXPECT_STREQ("staff", j->gname);
  EXPECT_EQ(9999, j->api_port);
  EXPECT_EQ(17, j->job_queue_key);
  EXPECT_STREQ("_Corvaen_scheduler_ID_", j->scheduler_id);
  ASSERT_EQ(2, j->step_count);
  ASSERT_NE(nullptr, j->step);
  // The arrays have one entry more than their count, and it is null, so they can be walked without
  // the count. The machine and task_cpu arrays are checked for the same below.
  EXPECT_EQ(nullptr, j->step[2]);
  EXPECT_EQ(CVQJ_PARALLEL, j->job_type);

  CVQ_STEP* s = j->step[1];
  EXPECT_EQ(j, s->p_job);
  EXPECT_EQ(42, s->id.cluster);
  EXPECT_EQ(1, s->id.proc);
  EXPECT_STREQ("h1", s->id.from_host);
  EXPECT_STREQ("step1", s->name);
  EXPECT_EQ(Step::STATE_RUNNING, s->status);
  EXPECT_EQ(256, s->completion_code);
  EXPECT_EQ(1700000150, s->dispatch_time);
  EXPECT_EQ(1700001000, s->hold_until);
  EXPECT_STREQ("----W--W-", s->umask);
  EXPECT_EQ(1, s->bulkxfer);
  EXPECT_EQ(0, s->userxfer);
  EXPECT_EQ(1, s->preempt_wait_count);
  EXPECT_STREQ("h1.8.0", s->psid.c_str());
  EXPECT_EQ(8, s->fan_out);
  // Not shared with the energy flag on: the energy fields are filled.
  EXPECT_TRUE(s->flags & CVQS_NOT_SHARED);
  EXPECT_EQ(1, s->energy_on);
  EXPECT_STREQ("tagA", s->power_policy_tag);
  EXPECT_EQ(3600, s->estimated_time);
  // The estimate is time multiplied by power: 3600 * 123.5 = 444600.
  EXPECT_DOUBLE_EQ(3600 * 123.5, s->estimated_power);
  EXPECT_TRUE(s->flags & CVQS_CHECKPOINTING);
  EXPECT_EQ(77, s->halcyon_jobID);

  ASSERT_EQ(2, s->machine_count);
  ASSERT_NE(nullptr, s->machine);
  EXPECT_STREQ("m0", s->machine[0]->name);
  EXPECT_EQ(nullptr, s->machine[0]->status);  // made without the step
  EXPECT_EQ(nullptr, s->machine[2]);
  ASSERT_EQ(1, s->node_count);
  CVQ_NODE* n = s->node[0];
  EXPECT_EQ(s, n->p_step);
  EXPECT_STREQ("node10", n->name);
  ASSERT_EQ(2, n->machine_count);
  // Unlike the step's own machine list above, a node's machines are made with the step and so
  // carry a status.
  EXPECT_STREQ("RUNNING", n->machine[0]->status);
  ASSERT_EQ(1, n->machine[0]->task_cpu_count);
  EXPECT_NE(nullptr, n->machine[0]->task_cpu[0]->cpu_usage_string);
  ASSERT_EQ(2, n->task_count);
  CVQ_TASK* t = n->task[1];
  EXPECT_EQ(n, t->p_node);
  EXPECT_EQ(Task::PARALLEL, t->parallel_type);
  EXPECT_STREQ("-a -b", t->exec_args);
  // A task without such requirements gets an empty text, not a null pointer.
  EXPECT_STREQ("", t->consumable_res_req);
  ASSERT_EQ(2, t->task_inst_count);
  CVQ_TASK_INST* ti = t->task_inst[1];
  EXPECT_EQ(t, ti->p_task);
  ASSERT_NE(nullptr, ti->machine);
  // Instances pair with machines by position: the second instance runs on the second machine.
  EXPECT_STREQ("m1", ti->machine->name);
  EXPECT_EQ(1, ti->task_cpu_count);
  EXPECT_NE(nullptr, ti->task_cpu[0]);
  EXPECT_EQ(nullptr, ti->task_cpu[1]);
}

// Steps are looked at in order and the first PARALLEL or PVM one decides. PVM before PARALLEL
// gives PVM; SERIAL is passed over in favour of a later PARALLEL; MPICH counts as neither, so
// MPICH with SERIAL stays a serial job.
TEST(CvqRecordsTest, JobTypeComesFromTheFirstParallelOrPvmStep) {
  struct Case {
    Step::parallel_mode a, b;
    int type;
  } cases[] = {
      {Step::SERIAL, Step::SERIAL, CVQJ_SERIAL},
      {Step::SERIAL, Step::PARALLEL, CVQJ_PARALLEL},
      {Step::PVM, Step::PARALLEL, CVQJ_PVM},
      {Step::MPICH, Step::SERIAL, CVQJ_SERIAL},
  };
  for (const Case& c : cases) {
    Job* job = plain_job("h.1");
    job->addStep(plain_step(0, c.a));
    job->addStep(plain_step(1, c.b));
    JobRecord r(job);
    EXPECT_EQ(c.type, r.rec->job_type) << c.a << "," << c.b;
  }
}

TEST(CvqRecordsTest, MediumListingKeepsCountsWithoutMachineOrNodeRecords) {
  // The second argument of 1 asks for the medium listing. One step with two nodes of one machine
  // gives both counts as 2 while both arrays stay null, so code that reads such a record must test
  // the pointer and not rely on the count.
  JobRecord r(jobtest::make_job(1, 2, 1), 1);
  CVQ_STEP* s = r.rec->step[0];
  EXPECT_EQ(2, s->machine_count);
  EXPECT_EQ(nullptr, s->machine);
  EXPECT_EQ(2, s->node_count);
  EXPECT_EQ(nullptr, s->node);
}

TEST(CvqRecordsTest, RecordsHoldTheirModelObjectsUntilFreed) {
  // Must exist before the first model object is made, or that object would be missing from the
  // live counts.
  jobtest::CountingFactory factory;
  Job* job = plain_job("h.1");
  job->addStep(plain_step(0, Step::SERIAL));
  job->get_ref("test");
  CVQ_JOB* rec = Create_CVQ_JOB(job, 0);
  // From here the record alone keeps the job and its step alive; the counts of 1 prove that it
  // holds references.
  job->rel_ref("test");
  EXPECT_EQ(1, jobtest::live_jobs().load());
  EXPECT_EQ(1, jobtest::live_steps().load());
  Free_CVQ_JOB(rec);
  // The pointers are cleared as well as released, so the emptied struct keeps no dangling ones.
  EXPECT_EQ(nullptr, rec->step);
  EXPECT_EQ(nullptr, rec->name);
  free(rec);
  // The count has dropped through Free_CVQ_JOB: free() runs no destructor and could not release a
  // model object.
  EXPECT_EQ(0, jobtest::live_jobs().load());
  EXPECT_EQ(0, jobtest::live_steps().load());
}

TEST(CvqRecordsTest, StepFlagsAndSettingsFollowTheModel) {
  Job* job = plain_job("host.dom.example.7");
  Step* st = plain_step(0, Step::PVM);
  // The move-job hold also shows up as a system hold in the record, which is why the expected mask
  // has CVQS_SYSTEM_HOLD although no such flag is set here.
  st->_flags = Step::FLAG_USER_HOLD | Step::FLAG_MOVE_JOB_HOLD;
  st->_sharing_type = Step::SLICE_NOT_SHARED;
  st->_energy_flag = Step::FLAG_ENERGY_ON;  // not NOT_SHARED: no energy fields
  // Not a number, so the record gets -1 as its id.
  st->_halcyon_job_id = "x12";
  StepVars& v = st->getStepVars();
  v.checkpoint(StepVars::CHECKPOINT_INTERVAL);
  v.setFlag(STEPVARS_FLAG_RESTART | STEPVARS_FLAG_STAGE_OUT_STEP);
  // The closing slash is dropped in the record.
  v.ckpt_dir = "/ckpt/dir/";
  // A negative size is recorded as 0.
  v.image_size = -5;
  v.blocking.type = Bound<int>::VALUE;
  v.blocking.value = 4;
  job->addStep(st);
  JobRecord r(job);
  CVQ_STEP* s = r.rec->step[0];
  EXPECT_STREQ("host.dom.example", s->id.from_host);
  const int expected = CVQS_USER_HOLD | CVQS_SYSTEM_HOLD | CVQS_MOVE_JOB_HOLD | CVQS_CHECKPOINT_INTERVAL |
                       CVQS_PVM | CVQS_BATCH | CVQS_SLICE_NOT_SHARED | CVQS_RESTART | CVQS_STAGE_OUT_STEP;
  // The whole mask is compared, so a bit too many fails just as a missing one does.
  EXPECT_EQ(expected, s->flags);
  EXPECT_EQ(0, s->energy_on);
  EXPECT_EQ(nullptr, s->power_policy_tag);
  EXPECT_EQ(-1, s->halcyon_jobID);
  EXPECT_STREQ("/ckpt/dir", s->ckpt_dir);
  EXPECT_EQ(0, s->image_size);
  EXPECT_STREQ("4", s->blocking);
  ASSERT_NE(nullptr, s->limits);
}

// Both bound types give a fixed word and need no value. The directory "/" is the exception to
// dropping a closing slash: without its slash the text would be empty.
TEST(CvqRecordsTest, BlockingTextsAndRootCheckpointDirectory) {
  struct Case {
    int type;
    const char* text;
  } cases[] = {{Bound<int>::UNSPECIFIED, "UNSPECIFIED"}, {Bound<int>::UNLIMITED, "UNLIMITED"}};
  for (const Case& c : cases) {
    Job* job = plain_job("h.1");
    Step* st = plain_step(0, Step::SERIAL);
    st->getStepVars().blocking.type = c.type;
    st->getStepVars().ckpt_dir = "/";
    job->addStep(st);
    JobRecord r(job);
    EXPECT_STREQ(c.text, r.rec->step[0]->blocking);
    EXPECT_STREQ("/", r.rec->step[0]->ckpt_dir);
  }
}

TEST(CvqRecordsTest, MachineRecordTakesItsStateOrIdle) {
  Step* st = plain_step(0, Step::SERIAL);
  // The machine records are built straight from the step, without a job to own it, so the test
  // holds it until they are freed.
  st->get_ref("test");
  Status running;
  running.state(Status::STATE_RUNNING);
  // Only "listed" is entered with a status. A machine the step does not list counts as IDLE, and
  // with no step at all the status stays null.
  st->machines().add(*machine("listed"), &running);
  CVQ_MACH* listed = Create_CVQ_MACH(machine("listed"), st, nullptr);
  CVQ_MACH* other = Create_CVQ_MACH(machine("elsewhere"), st, nullptr);
  CVQ_MACH* bare = Create_CVQ_MACH(machine("elsewhere"), nullptr, nullptr);
  EXPECT_STREQ("RUNNING", listed->status);
  EXPECT_STREQ("IDLE", other->status);
  EXPECT_EQ(nullptr, bare->status);
  EXPECT_EQ(nullptr, bare->task_cpu);
  EXPECT_EQ(nullptr, Create_CVQ_MACH(nullptr, st, nullptr));
  for (CVQ_MACH* m : {listed, other, bare}) {
    Free_CVQ_MACH(m);
    EXPECT_EQ(nullptr, m->name);
    free(m);
  }
  st->rel_ref("test");
}

// Each builder hands null through, so callers can pass on a missing model object without a test of
// their own.
TEST(CvqRecordsTest, BuildersAnswerNullForNullModelObjects) {
  EXPECT_EQ(nullptr, Create_CVQ_NODE(nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_TASK(nullptr, nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_TASK_INST(nullptr, nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_TASK_CPU(nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_ADAPTER_REQ(nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_LIMITS(nullptr));
  EXPECT_EQ(nullptr, Create_CVQ_SWITCH(nullptr));
  // Releasing nothing is harmless.
  Free_CVQ_JOB(nullptr);
  Free_CVQ_STEP(nullptr);
  Free_CVQ_NODE(nullptr);
  Free_CVQ_SWITCH(nullptr);
}

TEST(CvqRecordsTest, LimitsAreCopiedInNormalForm) {
  StepVars v;
  // set() takes the hard limit first. A soft limit above the hard one is lowered to it: 100 and
  // 200 become 100 and 100, while 50 and 10 stay as they are.
  v.writeProcessLimit(CvLimit::LIMIT_CPU)->set(100, 200);  // soft above hard
  v.writeProcessLimit(CvLimit::LIMIT_DATA)->set(50, 10);
  // A soft limit of -1 takes the value of the hard one, here 3600.
  v.writeWallClockLimit().set(3600, -1);
  v.writeCkptTimeLimit().set(60, 30);
  CVQ_LIMITS* l = Create_CVQ_LIMITS(&v);
  EXPECT_EQ(100, l->cpu_hard_limit);
  EXPECT_EQ(100, l->cpu_soft_limit);
  EXPECT_EQ(50, l->data_hard_limit);
  EXPECT_EQ(10, l->data_soft_limit);
  EXPECT_EQ(3600, l->hard_wall_clock_limit);
  EXPECT_EQ(3600, l->soft_wall_clock_limit);
  EXPECT_EQ(60, l->ckpt_time_hard_limit);
  EXPECT_EQ(30, l->ckpt_time_soft_limit);
  free(l);
}

// Hold flags replace the text of an idle or unexpanded step, yet it still counts as idle; a step
// in STATE_HOLD counts as neither running nor idle. The preempting step's id decides between user
// and system initiated, and it is printed for PREEMPTED but not for PREEMPT_PENDING.
TEST(CvqRecordsTest, StepStatusTexts) {
  struct Case {
    int status;
    int flags;
    const char* psid;
    const char* long_text;
    const char* short_text;
    int running, idle;
  } cases[] = {
      {Step::STATE_IDLE, 0, "", "Idle", "I", 0, 1},
      {Step::STATE_IDLE, 0, "p.1.0", "Idle", "I", 0, 1},
      {Step::STATE_UNEXPANDED, CVQS_USER_HOLD, "", "User Hold", "H", 0, 1},
      {Step::STATE_IDLE, CVQS_USER_HOLD | CVQS_MOVE_JOB_HOLD, "", "User & System Hold (Move Job)", "HS", 0, 1},
      {Step::STATE_IDLE, CVQS_USER_HOLD | CVQS_SYSTEM_HOLD, "", "User & System Hold", "HS", 0, 1},
      {Step::STATE_IDLE, CVQS_SYSTEM_HOLD, "", "System Hold", "S", 0, 1},
      {Step::STATE_HOLD, CVQS_MOVE_JOB_HOLD, "", "System Hold (MoveJob)", "S", 0, 0},
      {Step::STATE_HOLD, 0, "", "Hold", "H", 0, 0},
      {Step::STATE_PENDING, 0, "", "Pending", "P", 1, 0},
      {Step::STATE_STARTING, 0, "", "Starting", "ST", 1, 0},
      {Step::STATE_RUNNING, 0, "", "Running", "R", 1, 0},
      {Step::STATE_RUNNING, CVQS_CHECKPOINTING, "", "Checkpointing", "CK", 1, 0},
      {Step::STATE_COMPLETED, 0, "", "Completed", "C", 0, 0},
      {Step::STATE_REMOVED, 0, "", "Removed", "RM", 0, 0},
      {Step::STATE_SUBMISSION_ERR, 0, "", "Submission Error", "SX", 0, 0},
      {Step::STATE_NOTQUEUED, 0, "", "Not Queued", "NQ", 0, 0},
      {Step::STATE_PREEMPTED, 0, "", "Preempted (user-initiated)", "E", 0, 0},
      {Step::STATE_PREEMPTED, 0, "c.9.1", "Preempted (system-initiated-c.9.1)", "E", 0, 0},
      {Step::STATE_PREEMPT_PENDING, 0, "", "Preempt Pending (user-initiated)", "EP", 0, 0},
      {Step::STATE_PREEMPT_PENDING, 0, "c.9.1", "Preempt Pending (system-initiated)", "EP", 0, 0},
      {Step::STATE_RESUME_PENDING, 0, "", "Resume Pending", "MP", 0, 0},
      {Step::STATE_MIGRATE_PENDING, 0, "", "Unknown", "?", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1, which no row expects, shows that the call sets both counts even when they
    // are 0.
    int running = -1, idle = -1;
    EXPECT_STREQ(c.long_text, GetStepStatus(c.status, c.flags, 1, &running, &idle, string(c.psid)))
        << c.status;
    EXPECT_EQ(c.running, running) << c.status;
    EXPECT_EQ(c.idle, idle) << c.status;
    // The fourth argument picks the form: 1 gives the long text, 2 the short one.
    EXPECT_STREQ(c.short_text, GetStepStatus(c.status, c.flags, 2, &running, &idle, string(c.psid)))
        << c.status;
  }
  // A long preempting id is cut at the buffer's 63 characters.
  int r, i;
  std::string psid(100, 'p');
  // "Preempted (system-initiated-" takes 28 characters, which leaves room for at most 35 of the
  // 100 letters.
  EXPECT_EQ(63u, strlen(GetStepStatus(Step::STATE_PREEMPTED, 0, 1, &r, &i, string(psid.c_str()))));
}

// The numbers passed are the whole width of 24 and the limits of 18 for the host part and 10 for
// the rest. A part that is short leaves its room to the other: "12.3@s" takes 6 and the dot 1, so
// the host gets 17, the last being '-'. "short" takes 5 and the dot 1, so the rest gets 18.
TEST(CvqRecordsTest, IdStringIsShortenedWithoutW) {
  const std::string host40(40, 'a');
  struct Case {
    const char* host;
    int proc;
    const char* schedd;
    int w;
    std::string expected;
  } cases[] = {
      // Fits: unchanged, the domain removed.
      {"node1.example.com", 0, "sch", 0, "node1.12.0@sch"},
      // Both parts too long: 18 and 10 characters, each ending in '-'.
      {host40.c_str(), 3, "schedd", 0, std::string(17, 'a') + "-." + "12.3@sche-"},
      // Only the job part is too long: it is cut so that all makes 24.
      {host40.c_str(), 3, "s", 0, std::string(16, 'a') + "-." + "12.3@s"},
      // Only the step part is too long.
      {"short", 3, "a-very-long-schedd-name", 0, "short.12.3@a-very-long--"},
      // -W keeps the whole id.
      {host40.c_str(), 3, "schedd", 1, host40 + ".12.3@schedd"},
  };
  for (const Case& c : cases) {
    CVQ_JOB job{};
    // The host names are borrowed from the table and the job lives on the stack. That is why the
    // step is given back with plain free() below and not with Free_CVQ_STEP, which would release
    // what it points to.
    job.schedd_host = const_cast<char*>(c.schedd);
    CVQ_STEP* s = static_cast<CVQ_STEP*>(calloc(1, sizeof(CVQ_STEP)));
    s->id.cluster = 12;
    s->id.proc = c.proc;
    s->id.from_host = const_cast<char*>(c.host);
    s->p_job = &job;
    W_option = c.w;
    std::string got = CreateIdString(s, 24, 18, 10);
    // Set back before the check, since the option is global and would change later tests.
    W_option = 0;
    EXPECT_EQ(c.expected, got);
    free(s);
  }
}

TEST(CvqRecordsTest, TimeStringForms) {
  // Fixes the zone for the test; otherwise the expected texts would depend on where it runs.
  UtcTimeZone utc;
  time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The second argument adds the year. Seconds are cut off, not rounded: 22:13:20 prints as 22:13.
  EXPECT_STREQ("11/14/2023 22:13", CreateTimeString(&t, 1));
  EXPECT_STREQ("11/14 22:13", CreateTimeString(&t, 0));
}

TEST(CvqRecordsTest, NodesOrderByInitiatorCountLargerFirst) {
  Node* big = jobtest::make_node(1, 3);
  Node* small = jobtest::make_node(2, 1);
  big->get_ref("test");
  small->get_ref("test");
  CVQ_NODE a{}, b{};
  // Only the model node is filled in, so the order has to come from it and not from counts in the
  // record. These hand-made records take no reference, hence the two get_ref calls above.
  a.node_obj = small;
  b.node_obj = big;
  // The comparison gets pointers to record pointers, the form qsort passes for an array of them. A
  // result of 1 puts the first argument after the second, so the larger node comes first.
  CVQ_NODE* pa = &a;
  CVQ_NODE* pb = &b;
  EXPECT_EQ(1, Comp_CVQ_NODE(&pa, &pb));
  EXPECT_EQ(-1, Comp_CVQ_NODE(&pb, &pa));
  EXPECT_EQ(0, Comp_CVQ_NODE(&pa, &pa));
  big->rel_ref("test");
  small->rel_ref("test");
}

}  // namespace

namespace {

// A record's texts are copied as they are when nothing in them needs an
// escape, and escaped when anything does, wherever it stands.
TEST(CvqRecordsTest, TextsAreCopiedAsTheyAreOrEscaped) {
  // A control byte without a short form becomes four characters: byte 1b turns into a backslash,
  // x, 1 and b. A backslash is doubled so that it cannot be taken for an escape. The bytes c3 a9
  // form a whole UTF-8 character and stay, while c3 alone at the end is incomplete and is escaped.
  struct Case {
    const char* given;
    const char* recorded;
  } cases[] = {
      {"plain job-name_1 (x) ~", "plain job-name_1 (x) ~"},
      {"", ""},
      {"back\\slash", "back\\\\slash"},
      {"tab\tat the end\n", "tab\\tat the end\\n"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // printable UTF-8 is kept
      {"cut\xc3", "cut\\xc3"},
  };
  for (const Case& c : cases) {
    Job* j = plain_job("h1.7");
    // The name stands for the record's texts here; it is set before the record is made, because
    // the record keeps its own text.
    j->name(string(c.given));
    JobRecord r(j);
    EXPECT_STREQ(c.recorded, r.rec->name) << c.given;
  }
}

}  // namespace

namespace {

// The records of the one-line listings carry every field those listings
// print as the full records do, and nothing of the long listing's own.
TEST(CvqRecordsTest, RowRecordsCarryWhatTheOneLineListingsPrint) {
  Job* j = jobtest::make_job(2, 1, 2);
  Job::cursor_t c = nullptr;
  // Set before either record is made, so that the flags compared below include one from the step's
  // variables.
  j->getFirstJobStep(c)->getStepVars()._flags |= STEPVARS_FLAG_STAGE_IN_STEP;
  JobRecord full(j);
  JobRecord row(j, 0, CVQ_ROW_FIELDS);
  // Stops the test on a mismatch, because the loop indexes both arrays by the full record's count.
  ASSERT_EQ(full.rec->step_count, row.rec->step_count);
  for (int i = 0; i < full.rec->step_count; ++i) {
    const CVQ_STEP* f = full.rec->step[i];
    const CVQ_STEP* r = row.rec->step[i];
    EXPECT_STREQ(f->id.from_host, r->id.from_host);
    EXPECT_EQ(f->id.cluster, r->id.cluster);
    EXPECT_EQ(f->id.proc, r->id.proc);
    EXPECT_STREQ(f->name, r->name);
    EXPECT_EQ(f->step_mode, r->step_mode);
    EXPECT_EQ(f->mpich_job, r->mpich_job);
    EXPECT_EQ(f->dispatch_time, r->dispatch_time);
    EXPECT_EQ(f->completion_date, r->completion_date);
    EXPECT_EQ(f->completion_code, r->completion_code);
    EXPECT_EQ(f->start_date, r->start_date);
    EXPECT_EQ(f->status, r->status);
    EXPECT_EQ(f->flags, r->flags);
    EXPECT_EQ(f->psid, r->psid);
    EXPECT_EQ(f->image_size, r->image_size);
    EXPECT_STREQ(f->account, r->account);
    EXPECT_STREQ(f->jobclass, r->jobclass);
    EXPECT_STREQ(f->group_name, r->group_name);
    EXPECT_STREQ(f->cluster_option, r->cluster_option);
    ASSERT_EQ(f->machine_count, r->machine_count);
    for (int m = 0; m < f->machine_count; ++m) EXPECT_STREQ(f->machine[m]->name, r->machine[m]->name);
    // The parent must be the row record itself, not the full record made from the same job.
    EXPECT_EQ(r->p_job, row.rec);
    // These belong to the long listing and must stay null in a row record, so code that prints
    // rows cannot read them.
    EXPECT_EQ(nullptr, r->limits);
    EXPECT_EQ(nullptr, r->node);
    EXPECT_EQ(nullptr, r->env);
    EXPECT_EQ(nullptr, r->iwd);
  }
  // Without this, the flags could agree merely because both records had lost the stage-in flag.
  EXPECT_NE(0, full.rec->step[0]->flags & CVQS_STAGE_IN_STEP);
}

}  // namespace
