// The job environment of a step: the prolog list built from a small step,
// the per-task and processor variables, the user's variables and their
// records, the arrays per kind of child (the privileged ones included) and
// the rebuilding of the recorded lists.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"
#include "Environment.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

// SetUp names the status file by this id and path() rebuilds the same name from it, so both must
// use this constant. Several expected entries below spell the id out and have to change with it.
constexpr const char kStepId[] = "node1.7.0";

Strings listOf(Vector<string>& v) {
  Strings out;
  for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
  return out;
}

// Copies an array out, checking it is null-terminated within bound entries,
// and frees it.
Strings takeArray(char** env, int bound = 1000) {
  Strings out;
  // EXPECT and a plain return are used because the ASSERT macros return without a value, which
  // does not compile in a function that returns Strings.
  EXPECT_NE(env, nullptr);
  if (!env) return out;
  int i = 0;
  // The bound ends the walk when the null entry is absent: i then stops at 1000, and the check
  // that i is below the bound fails instead of the loop running on.
  for (; i < bound && env[i]; i++) out.push_back(env[i]);
  EXPECT_LT(i, bound) << "array not terminated";
  // The caller's array is gone after this, so a result of one of the get...Env calls may be passed
  // here once and not read again.
  Environment::freeEnv(env);
  return out;
}

bool has(const Strings& s, const std::string& entry) {
  for (const auto& e : s)
    if (e == entry) return true;
  return false;
}

// The comparison covers the name and its '=', so asking for PATH does not match an entry such as
// PATHX=1. An entry with an empty value still counts as present.
bool hasName(const Strings& s, const std::string& name) {
  for (const auto& e : s)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return true;
  return false;
}

// A second StatusFile is opened by path, so the result is what has reached the file and not what
// the writing object holds. The id picks the kind of record: PROLOG_ENV or ENV.
Strings recordsOf(const std::string& path, StatusFile::status_data id) {
  StatusFile reader(StatusFile::by_path, string(path.c_str()));
  Vector<string> got(0, 5);
  reader.restore(id, got);
  return listOf(got);
}

// The id and index are the task's instance count before the addition, so the first instance gets 0
// and the next 1. Setting them after addTaskInstance would shift both by one.
TaskInstance* addInstance(Task* t, std::initializer_list<int> cpus, const char* rset = "") {
  auto* ti = new TaskInstance;
  ti->id(t->taskInstanceCount());
  ti->index(t->taskInstanceCount());
  for (int c : cpus) ti->cpuUsage().addCpu(c);
  ti->rsetName(string(rset));
  t->addTaskInstance(ti);
  return ti;
}

Task* addTask(Node* n, Task::task_type type) {
  auto* t = new Task;
  t->taskType(type);
  // The first test expects these two texts back as CORVA_STEP_COMMAND and CORVA_STEP_ARGS.
  t->taskVars().executable(string("/bin/prog"));
  t->taskVars().execArgs(string("-x 1"));
  n->addTask(t);
  return t;
}

// Gives each test its own cluster, one job with one step, and a status file in a temporary
// directory. The step starts without nodes; a test that needs a command, processors or resource
// sets adds its nodes and tasks before calling the init methods.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    // Building the epilog array can change the working directory of the whole process, so TearDown
    // needs the starting one to go back to.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    auto* cluster = new CvCluster;
    // The status file is created under this directory, which is why path() looks for it in dir.
    // The cluster has to be in place before the file is created below.
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    cluster->set_string(CV_VarCommDirectory, string("/var/comm"));
    cluster->set_int(CV_VarStartdStreamPort, 9605);
    CvConfig::set_this_cluster(cluster);
    // The step's job_class is "batch" too, and that match is what turns this 5 into
    // CORVA_STEP_NICE=5.
    if (CvConfig* c = CvConfig::add_stanza("batch", CV_ClassType)) c->set_int(CV_VarClassNice, 5);

    job = Job::createNew();
    // Paired with the rel_ref in TearDown. The job is given back by reference and not deleted
    // directly.
    job->get_ref("test");
    job->name(string("myjob"));
    auto* cred = new Credential;
    cred->userName(string("alice"));
    job->credential(cred);
    step = Step::createNew();
    step->_id = kStepId;
    step->_name = "step0";
    step->_number = 0;
    StepVars& v = step->getStepVars();
    v.input_file = "/dev/null";
    v.output_file = "out.txt";
    v.error_file = "err.txt";
    v.initial_dir = "/home/alice";
    v.job_class = "batch";
    v.group = "staff";
    job->addStep(step);
    file = new StatusFile(string(kStepId));
    ASSERT_EQ(file->create(), StatusFile::STATUS_FILE_OK);
  }

  void TearDown() override {
    delete file;
    job->rel_ref("test");
    ASSERT_EQ(chdir(cwd), 0);
    // The stanzas and the current cluster are held statically, so without this the next test in
    // the process would start with them.
    CvConfig::initialize();
    CvConfig::set_this_cluster(nullptr);
  }

  std::string path() const { return dir.file(std::string("job_status.") + kStepId); }

  // The job's own environment, as it arrives with the step.
  void jobEnv(const Strings& entries) {
    // Tests call this before initEnv, which makes these entries available through step_env.
    Vector<string> v(0, 5);
    for (const auto& e : entries) v.insert(string(e.c_str()));
    step->getStepVars().envRef().variables(v);
  }

  // A serial step: one node with the master task, one instance on cpus.
  Task* serialMaster(std::initializer_list<int> cpus) {
    auto* n = new Node;
    step->addNode(n);
    Task* t = addTask(n, Task::MASTER);
    addInstance(t, cpus);
    return t;
  }

  TempDir dir{"environment"};
  char cwd[PATH_MAX];
  Job* job = nullptr;
  Step* step = nullptr;
  StatusFile* file = nullptr;
  Environment env;
  string message;
};

TEST_F(EnvironmentTest, PrologListOfASerialStepInOrderWithItsRecords) {
  serialMaster({5});
  step->_parallel_threads = 2;
  step->setFlag(Step::FLAG_BULKXFER);
  jobEnv({"OMP_NUM_THREADS=9", "FOO=bar"});
  env.initEnv(step);
  // The method's output goes two ways: every entry is added to prolog_env, but only part of them
  // is written to the status file. The two expectations below differ by exactly the entries that
  // stay in memory.
  ASSERT_EQ(env.initPrologEnv(step, file, message), Environment::RC_OK);

  // These go to both the list and the file. A value that was not set still produces its entry, as
  // the empty CORVA_STEP_ACCT shows.
  Strings recorded = {
      "CORVA_STEP_ID=node1.7.0",
      "CORVA_STEP_NUMBER=0",
      "CORVA_JOB_NAME=myjob",
      "CORVA_STEP_NAME=step0",
      "CORVA_STEP_OWNER=alice",
      "CORVA_STEP_COMMAND=/bin/prog",
      "CORVA_STEP_ARGS=-x 1",
      "CORVA_STEP_IN=/dev/null",
      "CORVA_STEP_OUT=out.txt",
      "CORVA_STEP_ERR=err.txt",
      "CORVA_STEP_INITDIR=/home/alice",
      "CORVA_STEP_CLASS=batch",
      "CORVA_STEP_ACCT=",
      "CORVA_STEP_GROUP=staff",
      "CORVA_STEP_TYPE=SERIAL",
  };
  // Derived from the setup above: two threads give OMP_NUM_THREADS=2, the instance's processor 5
  // gives both affinity forms, and FLAG_BULKXFER gives the last entry. These are recorded as well.
  Strings tail = {"OMP_NUM_THREADS=2", "GOMP_CPU_AFFINITY=5", "KMP_AFFINITY=proclist=[5],explicit",
                  "MP_USE_BULK_XFER=yes"};
  Strings want = {"PX_RM_BATCH=yes", "CORVABATCH=yes", "CORVA_ACTIVE=1.0.0", "CORVA_COMM_DIR=/var/comm"};
  want.insert(want.end(), recorded.begin(), recorded.end());
  want.push_back("CORVA_STARTD_PORT=9605");
  want.push_back("CORVA_STEP_NICE=5");
  want.push_back("CORVA_PID=" + std::to_string(getpid()));
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(listOf(env.prolog_env), want);

  // In the file the tail follows the recorded block directly, since the port, nice value and
  // process id between them are not recorded.
  recorded.insert(recorded.end(), tail.begin(), tail.end());
  EXPECT_EQ(recordsOf(path(), StatusFile::PROLOG_ENV), recorded);
  // The job's own thread count gives way to the step's.
  EXPECT_EQ(listOf(*env.step_env), (Strings{"OMP_NUM_THREADS=2", "FOO=bar"}));
}

// The MPICH flag changes the type only in PARALLEL mode. Modes without a type text, MPICH and PVM
// here, still get the CORVA_STEP_TYPE entry, with an empty value.
TEST_F(EnvironmentTest, StepTypeFollowsTheParallelMode) {
  struct Case {
    Step::parallel_mode mode;
    bool mpich_flag;
    const char* type;
  } cases[] = {
      {Step::SERIAL, false, "SERIAL"},
      {Step::PARALLEL, false, "PARALLEL"},
      {Step::PARALLEL, true, "MPICH PARALLEL"},
      {Step::RIDGELINE, false, "RIDGELINE"},
      {Step::MPICH, false, ""},
      {Step::PVM, true, ""},
  };
  for (const Case& c : cases) {
    step->mode(c.mode);
    // The whole flag word is assigned, so a flag set for one case does not carry over to the next.
    step->getStepVars().flags(c.mpich_flag ? STEPVARS_FLAG_MPICHJOB : 0);
    // A new object per case keeps the entries of earlier cases out of the list. The null file
    // means that nothing is recorded.
    Environment e;
    e.initPrologEnv(step, nullptr, message);
    Strings got = listOf(e.prolog_env);
    EXPECT_TRUE(has(got, std::string("CORVA_STEP_TYPE=") + c.type)) << c.type;
    EXPECT_FALSE(hasName(got, "CORVA_STEP_COMMAND")) << "no master task";
    EXPECT_FALSE(hasName(got, "OMP_NUM_THREADS")) << "no threads asked";
    EXPECT_EQ(hasName(got, "CORVA_RG_SIZE"), c.mode == Step::RIDGELINE) << c.type;
  }
}

TEST_F(EnvironmentTest, RidgelineStepWithoutNodesRecordsEmptyBlockVariables) {
  step->mode(Step::RIDGELINE);
  env.initPrologEnv(step, file, message);
  Strings rg = {"CORVA_RG_BLOCK=",        "CORVA_RG_SIZE=", "CORVA_RG_SHAPE=",
                "CORVA_RG_CONNECTIVITY=", "CORVA_RG_MPS=",  "CORVA_RG_IOLINKS="};
  Strings records = recordsOf(path(), StatusFile::PROLOG_ENV);
  for (const auto& e : rg) {
    EXPECT_TRUE(has(listOf(env.prolog_env), e)) << e;
    EXPECT_TRUE(has(records, e)) << e;
  }
  // initPrologEnv also puts this variable into the process's own environment, so it is cleared
  // below to keep it from later tests.
  ASSERT_NE(getenv("CORVA_RG_SIZE"), nullptr);
  EXPECT_STREQ(getenv("CORVA_RG_SIZE"), "");
  unsetenv("CORVA_RG_BLOCK");
  unsetenv("CORVA_RG_SIZE");
}

// Processors are picked at an even stride: 8 for 4 threads gives 0,2,4,6, and 8 for 3 threads uses
// a stride of 3, giving 0,3,6. With 8 threads on 2 processors each processor is listed once while
// parthds stays 8. An instance without processors gets no SMPOPTSTASK entry but keeps its number
// and is counted, so the next one is TASK2 and the count is 2.
TEST_F(EnvironmentTest, ParallelTasksBindTheirThreadsToSpreadCpus) {
  struct Case {
    int threads;
    std::vector<std::vector<int>> instances;
    Strings want;
  } cases[] = {
      {4, {{0, 1, 2, 3, 4, 5, 6, 7}}, {"SMPOPTSTASK1=parthds=4:procs=0,2,4,6", "SMPOPTSCOUNT=1"}},
      {3, {{0, 1, 2, 3, 4, 5, 6, 7}}, {"SMPOPTSTASK1=parthds=3:procs=0,3,6", "SMPOPTSCOUNT=1"}},
      {8, {{0, 1}}, {"SMPOPTSTASK1=parthds=8:procs=0,1", "SMPOPTSCOUNT=1"}},
      {2, {{}, {4, 5}}, {"SMPOPTSTASK2=parthds=2:procs=4,5", "SMPOPTSCOUNT=2"}},
      {2, {}, {"SMPOPTSCOUNT=0"}},
  };
  for (const Case& c : cases) {
    Step* s = Step::createNew();
    // This step belongs to no job, so the test holds its own reference and drops it at the end of
    // each round.
    s->get_ref("test");
    s->mode(Step::PARALLEL);
    s->_parallel_threads = c.threads;
    if (!c.instances.empty()) {
      auto* n = new Node;
      s->addNode(n);
      // Processor 9 belongs to the master task and must not show up: only instances of PARALLEL
      // tasks are numbered and bound.
      addInstance(addTask(n, Task::MASTER), {9});
      Task* t = addTask(n, Task::PARALLEL);
      for (const auto& cpus : c.instances) {
        // An initializer list cannot be built from a vector, so the instance is added empty and
        // its processors afterwards.
        TaskInstance* ti = addInstance(t, {});
        for (int cpu : cpus) ti->cpuUsage().addCpu(cpu);
      }
    }
    Environment e;
    e.initPrologEnv(s, nullptr, message);
    Strings got = listOf(e.prolog_env);
    Strings smp;
    for (const auto& entry : got)
      if (entry.compare(0, 6, "SMPOPT") == 0) smp.push_back(entry);
    EXPECT_EQ(smp, c.want) << "threads " << c.threads;
    EXPECT_TRUE(has(got, "OMP_NUM_THREADS=" + std::to_string(c.threads)));
    EXPECT_FALSE(hasName(got, "GOMP_CPU_AFFINITY"));
    s->rel_ref("test");
  }
}

// At 128 hosts the variable is still written; at 129 it is left out altogether, not cut short. No
// hosts at all still gives the entry with an empty value, and each name is followed by a space,
// the last one too.
TEST_F(EnvironmentTest, ProcessorListStopsAbove128Hosts) {
  for (int count : {0, 1, 128, 129}) {
    Vector<string> hosts(0, 10);
    for (int i = 0; i < count; i++) hosts.insert(string::format("h%d", i));
    Environment e;
    e.initResourceList(step, hosts, nullptr);
    Strings got = listOf(e.prolog_env);
    if (count > 128) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Fatal, because got[0] is read below.
    ASSERT_EQ(got.size(), 1u) << count;
    std::string want = "CORVA_PROCESSOR_LIST=";
    for (int i = 0; i < count; i++) want += "h" + std::to_string(i) + " ";
    EXPECT_EQ(got[0], want);
  }
  Vector<string> two(0, 10);
  two.insert(string("a"));
  two.insert(string("b"));
  env.initResourceList(step, two, file);
  EXPECT_EQ(recordsOf(path(), StatusFile::PROLOG_ENV), (Strings{"CORVA_PROCESSOR_LIST=a b "}));
}

// Numbers start at 1 and count PARALLEL instances only, so the master's set and processor 7 do not
// appear. The second instance has neither a set nor processors: it yields no entry but uses up
// number 2, which makes the third RM_CPUTASK3. Processors added as 3, 1 come out ascending.
TEST_F(EnvironmentTest, ResourceSetsOfParallelTasksAreNumberedAndRecorded) {
  auto* n = new Node;
  step->addNode(n);
  addInstance(addTask(n, Task::MASTER), {7}, "master_rset");
  Task* t = addTask(n, Task::PARALLEL);
  addInstance(t, {3, 1}, "rsA");
  addInstance(t, {}, "");
  addInstance(t, {2}, "");

  // The same env is used again for the parallel mode, so an entry wrongly added here would also
  // break the comparison that follows.
  step->mode(Step::SERIAL);
  ASSERT_EQ(env.initRSetEnv(step, file, message), Environment::RC_OK);
  EXPECT_TRUE(listOf(env.prolog_env).empty()) << "serial steps get none";

  step->mode(Step::PARALLEL);
  ASSERT_EQ(env.initRSetEnv(step, file, message), Environment::RC_OK);
  Strings want = {"RM_RSETTASK1=rsA", "RM_CPUTASK1=1,3", "RM_CPUTASK3=2"};
  EXPECT_EQ(listOf(env.prolog_env), want);
  EXPECT_EQ(recordsOf(path(), StatusFile::PROLOG_ENV), want);
}

// Equal entries are not merged and a null text is ignored. Without a file the variable joins the
// list but leaves no record.
TEST_F(EnvironmentTest, UserVariablesAreKeptInOrderAndRecordedAsEnv) {
  string a("A=1");
  env.addUserVar(&a, file);
  env.addUserVar(&a, file);
  env.addUserVar(nullptr, file);
  string b("B=2");
  env.addUserVar(&b, nullptr);
  env.addUserVar(&b);
  EXPECT_EQ(listOf(env.user_env), (Strings{"A=1", "A=1", "B=2", "B=2"}));
  EXPECT_EQ(recordsOf(path(), StatusFile::ENV), (Strings{"A=1", "A=1"}));
  EXPECT_TRUE(recordsOf(path(), StatusFile::PROLOG_ENV).empty());
}

TEST_F(EnvironmentTest, SingleVariablesReplaceAnEarlierEntryWhereverItIs) {
  jobEnv({"PWD=/old", "MP_CHECKPOINT=maybe", "PATHX=1"});
  env.initEnv(step);
  string user("CORVA_CKPT_FILE=/x");
  env.addUserVar(&user);

  // Each setter looks for the name in the job's list and in the user list and replaces the entry
  // in place; a name found in neither is appended to user_env. So PWD changes within step_env,
  // while MP_CKPTDIR is new at the end of user_env.
  env.setPwdVar(string("/home/alice"));
  env.setCkptState(string("yes"));
  step->getStepVars().ckpt_dir = "/ck";
  step->getStepVars().ckpt_file = "ckpt.a";
  env.setCkptFile(step);
  // The checkpoint variables are already there by now, so this call must leave one entry of each
  // and not add a second.
  env.changeCkptFile(step);
  env.setPxRmExecString(string("/bin/prog -x 1"));
  EXPECT_EQ(listOf(*env.step_env), (Strings{"PWD=/home/alice", "MP_CHECKPOINT=yes", "PATHX=1"}));
  EXPECT_EQ(listOf(env.user_env),
            (Strings{"CORVA_CKPT_FILE=/ck/ckpt.a", "MP_CKPTDIR=/ck", "PX_RM_EXEC_STRING=/bin/prog -x 1"}));

  // A relative file name is joined to ckpt_dir, as in /ck/ckpt.a above; an absolute one is used as
  // it stands.
  step->getStepVars().ckpt_file = "/abs/file";
  env.setCkptFile(step);
  EXPECT_EQ(*env.findUserVar(string("CORVA_CKPT_FILE")), "CORVA_CKPT_FILE=/abs/file");
  EXPECT_EQ(env.findUserVar(string("PATH")), nullptr) << "a name matches only up to its '='";
}

TEST_F(EnvironmentTest, TaskArraysJoinTheListsInOrderAndOwnTheirTexts) {
  jobEnv({"J=1", "LD_LIBRARY_PATH=/opt/lib"});
  env.initEnv(step);
  env.initTaskEnv(step);
  string u("U=1");
  env.addUserVar(&u);
  env.prolog_env.insert(string("P=1"));
  env.epilog_env.insert(string("E=1"));

  // Built before U is changed below and compared after it, so it must still show U=1, while the
  // arrays built later show U=changed.
  char** task = env.getTaskEnv();
  ASSERT_NE(task, nullptr);
  // The array does not lean on the lists.
  env.user_env[0] = string("U=changed");
  Strings base = {"USER=", "HOME=", "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11", "SHELL="};
  Strings want = base;
  for (const char* e : {"J=1", "LD_LIBRARY_PATH=/opt/lib", "U=1", "P=1"}) want.push_back(e);
  // LD_LIBRARY_PATH stays in, because this array is not filtered the way the administrator's
  // prolog and epilog arrays are.
  EXPECT_EQ(takeArray(task), want);

  want = base;
  for (const char* e : {"J=1", "LD_LIBRARY_PATH=/opt/lib", "U=changed", "P=1", "E=1"}) want.push_back(e);
  EXPECT_EQ(takeArray(env.getUeEpilogEnv()), want);
  // The ssh array leaves out the base variables and the epilog list.
  EXPECT_EQ(takeArray(env.getSSHEnv()), (Strings{"J=1", "LD_LIBRARY_PATH=/opt/lib", "U=changed", "P=1"}));

  Environment empty;
  // An environment that was never initialized still gives an allocated array holding just the
  // terminating null, not a null pointer; takeArray checks for that.
  EXPECT_TRUE(takeArray(empty.getTaskEnv()).empty());
  Environment::freeEnv(nullptr);
}

TEST_F(EnvironmentTest, AdministratorPrologGetsOnlyTheSystemsVariables) {
  serialMaster({1});
  jobEnv({"LD_PRELOAD=/tmp/evil.so", "JOBVAR=1"});
  env.initEnv(step);
  env.initTaskEnv(step);
  string user("LD_AUDIT=/tmp/a.so");
  env.addUserVar(&user, file);
  string mine("MINE=1");
  env.addUserVar(&mine, file);
  env.initPrologEnv(step, file, message);
  // Whatever reached the list another way is still left out.
  for (const char* planted : {"LD_PRELOAD=/x.so", "GLIBC_TUNABLES=x", "BASH_ENV=/x", "NONAME"})
    env.prolog_env.insert(string(planted));

  Strings got = takeArray(env.getPrologEnv());
  Strings want = listOf(env.prolog_env);
  // Drops the planted entries, which were inserted last. The 4 must equal the number of names in
  // the loop above.
  want.resize(want.size() - 4);
  EXPECT_EQ(got, want);
  for (const char* name : {"LD_PRELOAD", "LD_AUDIT", "JOBVAR", "MINE", "USER", "PATH", "GLIBC_TUNABLES"})
    EXPECT_FALSE(hasName(got, name)) << name;
}

// Of the user's variables only CORVA_HOSTFILE and a PWD naming an existing directory come through;
// even a plain A=1 is dropped. The base variables, the prolog list and the exit codes follow.
TEST_F(EnvironmentTest, AdministratorEpilogGetsNoJobOrUserVariables) {
  jobEnv({"JOBVAR=1", "LD_PRELOAD=/tmp/evil.so"});
  env.initEnv(step);
  env.initTaskEnv(step);
  for (const char* e :
       {"A=1", "LD_PRELOAD=/tmp/u.so", "BASH_FUNC_x%%=() { id; }", "CORVA_HOSTFILE=/tmp/hf"}) {
    string s(e);
    env.addUserVar(&s);
  }
  TempDir work{"envpwd"};
  string pwd(("PWD=" + work.path()).c_str());
  env.addUserVar(&pwd);
  // Added after the good PWD, so the test shows that a directory that cannot be entered is skipped
  // without displacing the earlier one.
  string gone("PWD=/no/such/dir");
  env.addUserVar(&gone);
  env.prolog_env.insert(string("CORVA_STEP_ID=node1.7.0"));
  // The status is written as given, 768 and not a decoded exit code, both to the array and to the
  // file.
  env.setPrologExitStatus(768, file);
  env.setMasterExitStatus(9, file);

  Strings got = takeArray(env.getEpilogEnv());
  Strings want = {"USER=",
                  "HOME=",
                  "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11",
                  "SHELL=",
                  "CORVA_HOSTFILE=/tmp/hf",
                  "PWD=" + work.path(),
                  "CORVA_STEP_ID=node1.7.0",
                  "CORVA_PROLOG_EXIT_CODE=768",
                  "CORVA_JOB_STEP_EXIT_CODE=9"};
  EXPECT_EQ(got, want);
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), work.path()) << "the starter stays in the user's directory";
  // CORVA_STEP_ID was inserted into the list by hand, so it has no record; only the two setters
  // wrote to the file.
  EXPECT_EQ(recordsOf(path(), StatusFile::PROLOG_ENV),
            (Strings{"CORVA_PROLOG_EXIT_CODE=768", "CORVA_JOB_STEP_EXIT_CODE=9"}));
  // Done here and not left to TearDown, because work is removed when the body ends and would
  // otherwise still be the current directory.
  ASSERT_EQ(chdir(cwd), 0);
}

// The loader rule is the prefix LD_ with its underscore: LDX passes, the bare LD_ does not. An
// entry without '=' or with an empty name is refused as well, and so is a null pointer.
TEST_F(EnvironmentTest, PrivilegedChildrenRefuseLoaderAndShellVariables) {
  struct Case {
    const char* entry;
    int safe;
  } cases[] = {
      {"CORVA_STEP_ID=a.1.0", 1}, {"OMP_NUM_THREADS=2", 1},  {"PWD=/tmp", 1}, {"LDX=1", 1},
      {"LD_PRELOAD=/x.so", 0},    {"LD_LIBRARY_PATH=/x", 0}, {"LD_=1", 0},    {"GLIBC_TUNABLES=a", 0},
      {"GCONV_PATH=/x", 0},       {"BASH_ENV=/x", 0},        {"ENV=/x", 0},   {"IFS= ", 0},
      {"BASH_FUNC_f%%=()", 0},    {"NOEQUALS", 0},           {"=value", 0},   {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Environment::privilegedSafe(c.entry), c.safe) << c.entry;
  EXPECT_EQ(Environment::privilegedSafe(nullptr), 0);
}

TEST_F(EnvironmentTest, RestoreBringsBackTheRecordedLists) {
  serialMaster({1});
  env.initPrologEnv(step, file, message);
  string a("A=1");
  env.addUserVar(&a, file);
  env.setPrologExitStatus(0, file);
  env.setUePrologExitStatus(256, file);

  Environment back;
  EXPECT_EQ(back.restore(file), 0);
  EXPECT_EQ(listOf(back.user_env), (Strings{"A=1"}));
  Strings prolog = listOf(back.prolog_env);
  // The restored list is compared with the records and not with env's own list, which also holds
  // entries that were never recorded. Exit codes come back as part of the prolog list, so
  // epilog_env stays empty.
  EXPECT_EQ(prolog, recordsOf(path(), StatusFile::PROLOG_ENV));
  EXPECT_TRUE(has(prolog, "CORVA_PROLOG_EXIT_CODE=0"));
  EXPECT_TRUE(has(prolog, "CORVA_USER_PROLOG_EXIT_CODE=256"));
  EXPECT_FALSE(hasName(prolog, "CORVA_PID")) << "not recorded";
  EXPECT_TRUE(listOf(back.epilog_env).empty());
}

TEST_F(EnvironmentTest, RestoreWithoutUserVariablesStillReadsThePrologList) {
  env.setPrologExitStatus(0, file);
  Environment back;
  // A result of 1 does not mean that nothing was restored: the user list had no records, yet the
  // prolog list is filled.
  EXPECT_EQ(back.restore(file), 1);
  EXPECT_EQ(listOf(back.prolog_env), (Strings{"CORVA_PROLOG_EXIT_CODE=0"}));

  // create() is not called for this id, so there is no file behind the object.
  StatusFile none(string("node1.8.0"));
  Environment nothing;
  EXPECT_EQ(nothing.restore(&none), 1) << "no file";
  EXPECT_EQ(nothing.restore(nullptr), 1);
}

}  // namespace
