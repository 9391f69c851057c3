/*
 * Checks the long listing of a step and the helpers that format its parts. The Records class
 * builds small record trees by hand, listing() runs DisplayStepLong on one and returns the caught
 * text, and has_line looks for whole lines in it, so label widths and blanks count. Formatting
 * helpers are also called directly with chosen inputs. The host tree tests share the program
 * global step_all_machines, which the printing must leave empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CvqGlobals.h"
#include "CvqLongListing.h"
#include "CvqRecords.h"
#include "CvqSummaries.h"
#include "job/CvClusterAttribute.h"
#include "config/CvMachine.h"
#include "job/CvNetworkUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "util/TimeText.h"
#include "util/testing/CaptureLog.h"

namespace {

// Small record trees for the listing. Texts are strdup'd and freed with the
// fixture; records are value-initialised so that their string members live.
class Records {
 public:
  // The records point at one another freely, for instance at one machine from a step, a node and a
  // task instance, so pointers are not followed: each object is freed once through the list that
  // recorded it. Arrays come from calloc and need free, records from new and need delete.
  ~Records() {
    for (char* t : texts_) free(t);
    for (auto* p : cpus_) delete p;
    for (auto* p : machs_) delete p;
    for (auto* p : insts_) delete p;
    for (auto* p : tasks_) delete p;
    for (auto* p : nodes_) delete p;
    for (auto* p : arrays_) free(p);
    delete step_;
    delete job_;
  }
  char* text(const std::string& s) {
    texts_.push_back(strdup(s.c_str()));
    return texts_.back();
  }
  // One slot more than the items, zeroed by calloc, leaves a NULL at the end, so the array serves
  // readers that count and readers that stop at NULL.
  template <class T>
  T** array(std::vector<T*> items) {
    auto** a = static_cast<T**>(calloc(items.size() + 1, sizeof(T*)));
    for (size_t i = 0; i < items.size(); ++i) a[i] = items[i];
    arrays_.push_back(a);
    return a;
  }
  CVQ_TASK_CPU* cpu(const char* t) {
    cpus_.push_back(new CVQ_TASK_CPU{text(t)});
    return cpus_.back();
  }
  // A null name stays null, and the listing then prints null for the host. Without cpus, task_cpu
  // stays null and its count 0.
  CVQ_MACH* mach(const char* name, std::vector<const char*> cpus = {}) {
    auto* m = new CVQ_MACH{};
    m->name = name ? text(name) : nullptr;
    std::vector<CVQ_TASK_CPU*> recs;
    for (const char* c : cpus) recs.push_back(cpu(c));
    m->task_cpu_count = static_cast<int>(recs.size());
    if (!recs.empty()) m->task_cpu = array(recs);
    machs_.push_back(m);
    return m;
  }
  CVQ_TASK_INST* inst(int id, CVQ_MACH* m, const char* cpu_text) {
    auto* i = new CVQ_TASK_INST{};
    i->id = id;
    i->machine = m;
    if (cpu_text) {
      i->task_cpu_count = 1;
      i->task_cpu = array(std::vector<CVQ_TASK_CPU*>{cpu(cpu_text)});
    }
    insts_.push_back(i);
    return i;
  }
  // Type 1 prints under Master Task and type 2 under Task, as the step cases below expect.
  CVQ_TASK* task(int type, std::vector<CVQ_TASK_INST*> insts, const char* res = nullptr) {
    auto* t = new CVQ_TASK{};
    t->parallel_type = type;
    t->executable = text("/bin/prog");
    t->exec_args = text("-x 1");
    if (res) t->consumable_res_req = text(res);
    t->task_inst_count = static_cast<int>(insts.size());
    if (!insts.empty()) t->task_inst = array(insts);
    tasks_.push_back(t);
    return t;
  }
  CVQ_NODE* node(std::vector<CVQ_MACH*> machs, std::vector<CVQ_TASK*> tasks) {
    auto* n = new CVQ_NODE{};
    n->name = text("n0");
    n->min_instances = 1;
    n->max_instances = 2;
    n->machine_count = static_cast<int>(machs.size());
    if (!machs.empty()) n->machine = array(machs);
    n->task_count = static_cast<int>(tasks.size());
    if (!tasks.empty()) n->task = array(tasks);
    nodes_.push_back(n);
    return n;
  }
  CVQ_STEP* step(int status, int mode) {
    job_ = new CVQ_JOB{};
    job_->version = 10;
    job_->name = text("job1");
    job_->schedd_host = text("schedd.example");
    job_->submit_host = text("submit.example");
    job_->uname = text("alice");
    job_->scheduler_id = text("sched-7");
    step_ = new CVQ_STEP{};
    step_->id.cluster = 12;
    step_->id.proc = 0;
    step_->id.from_host = text("hostA");
    step_->name = text("0");
    step_->status = status;
    step_->step_mode = mode;
    step_->p_job = job_;
    step_->cpus_per_core = 4;
    return step_;
  }

 private:
  std::vector<char*> texts_;
  std::vector<CVQ_TASK_CPU*> cpus_;
  std::vector<CVQ_MACH*> machs_;
  std::vector<CVQ_TASK_INST*> insts_;
  std::vector<CVQ_TASK*> tasks_;
  std::vector<CVQ_NODE*> nodes_;
  std::vector<void*> arrays_;
  CVQ_JOB* job_ = nullptr;
  CVQ_STEP* step_ = nullptr;
};

std::string listing(CVQ_STEP* s) {
  CaptureLog log(D_ALWAYS);
  DisplayStepLong(4, s, 0, nullptr);
  return log.text();
}

// A newline is put before the text so that its first line can match too. The match covers a whole
// line, so Node is not found inside the Node minimum line, and trailing blanks must agree.
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(CvqLongListingTest, NullStepOrStepWithoutJobPrintsNothing) {
  EXPECT_EQ(listing(nullptr), "");
  Records r;
  CVQ_STEP* s = r.step(Step::STATE_IDLE, 0);
  s->p_job = nullptr;
  EXPECT_EQ(listing(s), "");
}

TEST(CvqLongListingTest, StepBlocksShowTheirLines) {
  struct Case {
    const char* name;
    int status;
    int mode;
    bool machines;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The state decides what appears. The loop sets a completion code and date for every case, yet
  // the idle step shows both labels bare. A serial step prints its command itself; a running
  // parallel step prints it per task, after a dashed line that an idle one lacks. The resource
  // text loses its outer blanks. A comma precedes each cpu text, so m1 shows as m1.example::,0-3,
  // while m2 without cpus ends after the colons.
  const std::vector<Case> cases = {
      {"idle serial",
       Step::STATE_IDLE,
       0,
       false,
       {"=============== Job Step hostA.12.0@schedd.example ===============",
        "        Job Step Id: hostA.12.0@schedd.example", "           Job Name: job1",
        "  Structure Version: 10", "              Owner: alice", "             Status: Idle",
        "    Completion Date: ", "    Completion Code: ", "          Step Type: Serial",
        "     Allocated Host: ", "      Cpus Per Core:  4", "                Cmd: /bin/prog",
        "               Args: -x 1", "         Node Usage: shared",
        "     Cpu Hard Limit: ", "       Scheduler ID: sched-7", "      Bulk Transfer: No"},
       {"--------------------------------------------------------------------------------"}},
      {"running parallel with machines",
       Step::STATE_RUNNING,
       1,
       true,
       {"             Status: Running", "          Step Type: General Parallel",
        "          Resources: ConsumableCpus(2)",
        "--------------------------------------------------------------------------------", "Node", "----",
        "   Name            : n0", "   Node minimum    : 1", "   Node maximum    : 2",
        "   Node actual     : 2", "   Allocated Hosts : m1.example::,0-3",
        "                   + m2.example::", "   Master Task", "      Executable   : /bin/prog", "   Task",
        "      Num Task Inst: 2", "      Task Instance: m1:5:,0-3", "      Task Instance: null:6:"},
       {"                Cmd: /bin/prog", "     Allocated Host: m1.example"}},
      {"completed with completion code",
       Step::STATE_COMPLETED,
       0,
       true,
       {"             Status: Completed", "    Completion Code: 3",
        "    Completion Date: " + std::string(NLS_Time_r(1700000000).c_str()), "     Allocated Host: "},
       {}},
      {"running PVM",
       Step::STATE_RUNNING,
       2,
       true,
       {"          Step Type: PVM3", "   Allocated Hosts : m1.example::-1",
        "                   + m2.example::-1"},
       {"   Master Task"}},
      {"parallel not running",
       Step::STATE_IDLE,
       1,
       true,
       {"          Step Type: General Parallel"},
       {"--------------------------------------------------------------------------------", "Node"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r;
    CVQ_STEP* s = r.step(c.status, c.mode);
    s->completion_code = 3;
    s->completion_date = 1700000000;
    if (c.machines) {
      CVQ_MACH* m1 = r.mach("m1.example", {"0-3"});
      CVQ_MACH* m2 = r.mach("m2.example");
      s->machine_count = 2;
      s->machine = r.array(std::vector<CVQ_MACH*>{m1, m2});
      CVQ_TASK* master = r.task(1, {r.inst(-1, m1, nullptr)});
      CVQ_TASK* worker =
          r.task(2, {r.inst(5, m1, "0-3"), r.inst(6, r.mach(nullptr), nullptr)}, " ConsumableCpus(2) ");
      s->node_count = 1;
      s->node = r.array(std::vector<CVQ_NODE*>{r.node({m1, m2}, {master, worker})});
    } else {
      s->node_count = 1;
      // A serial step takes its command and arguments from its node's task, so one task without
      // instances is enough here.
      s->node = r.array(std::vector<CVQ_NODE*>{r.node({}, {r.task(1, {})})});
    }
    std::string out = listing(s);
    for (const std::string& line : c.present) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
    for (const std::string& line : c.absent) EXPECT_FALSE(has_line(out, line)) << line << "\n" << out;
  }
}

TEST(CvqLongListingTest, SettingsOfTheStepShowInTheirLines) {
  Records r;
  CVQ_STEP* s = r.step(Step::STATE_RUNNING, 0);
  CVQ_MACH* m1 = r.mach("m1.example");
  s->machine_count = 1;
  s->machine = r.array(std::vector<CVQ_MACH*>{m1});
  s->flags = CVQS_INTERACTIVE | CVQS_NOT_SHARED;
  s->smt_required = 2;
  s->checkpoint = 5;
  s->halcyon_job = 1;
  s->halcyon_jobID = 42;
  s->ckpt_file = r.text("ck");
  s->task_geometry = r.text("{(0,1)}");
  s->topology_require = r.text("island");
  s->island_count[0] = 2;
  s->island_count[1] = 8;
  // The limits record lives on the stack, which works because Records does not free what s->limits
  // points to.
  CVQ_LIMITS limits{};
  // 60 seconds print as 00:01:00, -1 as unlimited and 2048 bytes as 2 kb.
  limits.cpu_hard_limit = 60;
  limits.cpu_soft_limit = -1;
  limits.data_hard_limit = 2048;
  limits.nofile_hard_limit = 100;
  s->limits = &limits;
  std::string out = listing(s);
  for (const char* line :
       {"     Allocated Host: m1.example", "          Step Type: Serial (Interactive)",
        "         Node Usage: not_shared", "       SMT required: as_is", "     Checkpointable: interval",
        "      Halcyon JobID: 42", "  Checkpoint SubDir: ck", "      Task_geometry: {(0,1)}",
        "Topology Requirement: 2 islands of 8 nodes", "     Cpu Hard Limit: 00:01:00 (60 seconds)",
        "     Cpu Soft Limit: unlimited", "    Data Hard Limit: 2 kb (2048 bytes)",
        "  Nofile Hard Limit: 100"}) {
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  }
  // With halcyon_job set the file name goes out as Checkpoint SubDir; the next test leaves that
  // field at 0 and gets a Checkpoint File line.
  EXPECT_FALSE(has_line(out, "    Checkpoint File: ck"));
}

// An absolute name ignores the directory. A relative one is joined with a single slash, whether
// /ckpt or /ckpt/ is given, and stands alone when there is no directory.
TEST(CvqLongListingTest, CheckpointFileTakesTheDirectoryOnlyForRelativeNames) {
  struct Case {
    const char* dir;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"/ckpt", "/abs/file", "    Checkpoint File: /abs/file"},
      {"/ckpt", "file", "    Checkpoint File: /ckpt/file"},
      {"/ckpt/", "file", "    Checkpoint File: /ckpt/file"},
      {nullptr, "file", "    Checkpoint File: file"},
  };
  for (const Case& c : cases) {
    Records r;
    CVQ_STEP* s = r.step(Step::STATE_IDLE, 0);
    s->ckpt_dir = c.dir ? r.text(c.dir) : nullptr;
    s->ckpt_file = r.text(c.file);
    EXPECT_TRUE(has_line(listing(s), c.line)) << c.line;
  }
}

// The host is cut at its first dot, so node7.example.com gives node7 and .hidden gives an empty
// name, which differs from the null shown for an empty or missing one. Sixty letters without a dot
// become 47 and a dash, 48 characters. A null instance gives an empty text.
TEST(CvqLongListingTest, TaskInstanceShowsShortHostIdAndCpus) {
  Records r;
  const std::string sixty(60, 'h');
  struct Case {
    CVQ_TASK_INST* inst;
    std::string text;
  };
  const std::vector<Case> cases = {
      {r.inst(3, r.mach("node7.example.com"), "1,2"), "node7:3:,1,2"},
      {r.inst(4, r.mach(sixty.c_str()), nullptr), std::string(47, 'h') + "-:4:"},
      {r.inst(5, r.mach(".hidden"), nullptr), ":5:"},
      {r.inst(6, r.mach(""), nullptr), "null:6:"},
      {r.inst(7, nullptr, nullptr), "null:7:"},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(FormatTaskInstance(c.inst)), c.text);
}

// Subsystem 1 prints US and 0 prints IP. The count limits the list even when entries follow, so a
// count of 0 gives an empty text, as does a null list with a count of 3.
TEST(CvqLongListingTest, AdapterRequirementsAreJoinedAndCut) {
  EXPECT_STREQ(FormatAdapterReqList(nullptr, 3), "");
  Records r;
  CVQ_ADAPTER_REQ a{};
  a.name = r.text("sn0");
  a.comm = r.text("MPI");
  a.subsystem = 1;
  a.instances = 2;
  CVQ_ADAPTER_REQ b = a;
  b.name = r.text("sn1");
  b.subsystem = 0;
  CVQ_ADAPTER_REQ* two[] = {&a, &b, nullptr};
  EXPECT_STREQ(FormatAdapterReqList(two, 2),
               "sn0(MPI,US,shared,2 instances,0),sn1(MPI,IP,shared,2 instances,0)");
  EXPECT_STREQ(FormatAdapterReqList(two, 0), "");

  CVQ_ADAPTER_REQ big = a;
  big.name = r.text(std::string(2000, 'a'));
  CVQ_ADAPTER_REQ* one[] = {&big, nullptr};
  std::string text = FormatAdapterReqList(one, 1);
  // 1019 letters and the four characters ...) make 1023: an overlong text is cut but still ends
  // with its closing bracket.
  EXPECT_EQ(text, std::string(1019, 'a') + "...)");
}

// The comma comes before each entry, the first one included, so x becomes x,0,4-7. The text is
// appended to, and a null list adds nothing even with a count of 2.
TEST(CvqLongListingTest, CpuListAppendsEachRecordAfterAComma) {
  Records r;
  CVQ_TASK_CPU* cpus[] = {r.cpu("0"), r.cpu("4-7"), nullptr};
  string s("x");
  FormatCpuList(cpus, 2, s);
  EXPECT_STREQ(s.c_str(), "x,0,4-7");
  FormatCpuList(nullptr, 2, s);
  EXPECT_STREQ(s.c_str(), "x,0,4-7");
}

TEST(CvqLongListingTest, NetworkUsagesLineUpUnderTheValueColumn) {
  Step* step = new Step;
  // The step is reference counted: rel_ref at the end lets it go, in place of a delete.
  step->get_ref("test");
  string out;
  FormatNetworkUsage(step, out);
  EXPECT_STREQ(out.c_str(), "");
  for (int i = 0; i < 2; ++i) {
    auto* u = new CvNetworkUsage;
    u->setNetworkId(1000 + i);
    u->setInstances(1);
    u->setProtocols("MPI");
    u->subsystem(i == 0 ? CvNetworkUsage::US : CvNetworkUsage::IP);
    u->windows(4);
    u->setAdapterMemory(256);
    step->addNetworkUsage(u);
  }
  FormatNetworkUsage(step, out);
  // The first entry has no indent; the second gets 21 blanks, the width that labels such as Cpu
  // Hard Limit take with their padding, colon and blank. The three closing zeros are values left
  // unset here.
  EXPECT_EQ(std::string(out.c_str()),
            "1000(1,MPI,US,4,256,0,0,0),\n" + std::string(21, ' ') + "1001(1,MPI,IP,4,256,0,0,0),\n");
  step->rel_ref("test");
}

// The frequency 2500000 is divided by 1000000 to give 2.50 GHZ, 7200000 by 3600000 (the joules in
// a kilowatt hour) to give 2 KWH, and 3725 seconds split into 1 hour, 2 minutes and 5 seconds.
// Zero values leave the bare label without a trailing blank; so does the frequency 900000,
// although it is not zero.
TEST(CvqLongListingTest, EnergyLinesFollowTheirValues) {
  struct Case {
    int freq, time, perf, sav;
    double power;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {2500000,
       3725,
       5,
       10,
       7200000.0,
       {"  Energy Policy Tag: tag1", "  Perf. Degradation: 5%", "Req. Energy Savings: 10%",
        "      CPU Frequency: 2.50 GHZ", "Est. Power Consumed: 2.000000 KWH",
        "Est. Execution Time: 01:02:05 (3725 seconds)"}},
      {900000,
       0,
       0,
       0,
       0.0,
       {"  Perf. Degradation:", "Req. Energy Savings:", "      CPU Frequency:", "Est. Power Consumed:",
        "Est. Execution Time:"}},
  };
  for (const Case& c : cases) {
    Records r;
    CVQ_STEP* s = r.step(Step::STATE_RUNNING, 0);
    s->power_policy_tag = r.text("tag1");
    s->power_cpu_freq = c.freq;
    s->estimated_time = c.time;
    s->perf_degradation = c.perf;
    s->energy_sav_pct = c.sav;
    s->estimated_power = c.power;
    CaptureLog log(D_ALWAYS);
    display_step_etag_info(s);
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(log.text(), line)) << line << log.text();
  }
  CaptureLog log(D_ALWAYS);
  display_step_etag_info(nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST(CvqLongListingTest, ParallelStepPrintsItsHostTreeAndEmptiesTheCollection) {
  Records r;
  CVQ_STEP* s = r.step(Step::STATE_RUNNING, 1);
  CVQ_MACH* m1 = r.mach("m1");
  m1->status = r.text("RUNNING");
  s->node_count = 1;
  s->node = r.array(std::vector<CVQ_NODE*>{r.node({m1}, {})});
  s->fan_out = 2;
  // The collection holds a pointer to a machine that Records deletes later, so emptying it must
  // not free the machine.
  step_all_machines.insert(m1);
  std::string out = listing(s);
  EXPECT_TRUE(has_line(out, "    m1:RUNNING")) << out;
  EXPECT_EQ(step_all_machines.size(), 0);
  EXPECT_EQ(hic_fan_out, 2);
}

// Cluster alpha has two hosts, beta none and gamma one. Each cluster with hosts gets a tree of its
// own; beta gets no heading and is named in the closing line instead.
TEST(CvqLongListingTest, ScaleAcrossTreesNameTheClustersWithoutHosts) {
  Records r;
  CVQ_STEP* s = r.step(Step::STATE_RUNNING, 1);
  s->fan_out = 1;
  CvClusterAttribute* attrs[3];
  const char* hosts[3][2] = {{"a1", "a2"}, {nullptr, nullptr}, {"c1", nullptr}};
  for (int i = 0; i < 3; ++i) {
    attrs[i] = new CvClusterAttribute;
    for (const char* h : hosts[i]) {
      if (!h) continue;
      auto* st = new Status;
      // Only a1 is given a state; c1 keeps the one a new Status has, which prints as IDLE.
      if (std::string(h) == "a1") st->state(Status::STATE_RUNNING);
      AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
      attrs[i]->machines().insert_first(*new CvMachine(h), st, c);
    }
  }
  char* names[] = {r.text("alpha"), r.text("beta"), r.text("gamma")};
  CaptureLog log(D_ALWAYS);
  DisplayScaleAcrossHostTrees(s, names, attrs, 3);
  std::string out = log.text();
  EXPECT_NE(out.find("\nJob Step Status on Allocated Hosts, from cluster alpha\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nJob Step Status on Allocated Hosts, from cluster gamma\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("from cluster beta"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, "    a1:RUNNING")) << out;
  EXPECT_TRUE(has_line(out, "    c1:IDLE")) << out;
  EXPECT_NE(out.find("\nNo hosts received from the following clusters: beta\n"), std::string::npos) << out;
  EXPECT_EQ(step_all_machines.size(), 0);
  // The test still owns the cluster records after the call, so the printing must not delete them.
  for (CvClusterAttribute* a : attrs) delete a;
}

}  // namespace
