// The execution daemon keeping pre-started starters ready, with the real
// starter: the configured number is spawned at start-up and announce
// themselves, a serial step starts on one of them (handed its step, no
// starter spawned for it) and ends normally, the one taken is replaced,
// and a shutdown ends the idle ones.
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "job/Credential.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/testing/TestAccount.h"

namespace {
using namespace startd_test;

const char* owner_name() {
  static const std::string n = "cvrps" + std::to_string(getpid());
  return n.c_str();
}

class StartdPrestart : public StartdProgram {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() == 0) account_ok = make_test_account(owner_name());
  }
  static void TearDownTestSuite() {
    if (geteuid() == 0) remove_test_account(owner_name());
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the step runs as its owner: needs root";
    ASSERT_TRUE(account_ok) << "cannot make the test account";
    StartdProgram::SetUp();
    const passwd* pw = getpwnam(owner_name());
    ASSERT_NE(pw, nullptr);
    owner_uid = pw->pw_uid;
    owner_gid = pw->pw_gid;
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("execute").c_str(), 01777);
    mkdir(iwd().c_str(), 0700);
    ASSERT_EQ(chown(iwd().c_str(), owner_uid, owner_gid), 0);
    // A short program that ends by itself.
    write_file(dir.file("job.sh"), "#!/bin/sh\necho ran > " + iwd() + "/ran.txt\nsleep 1\nexit 0\n");
    chmod(dir.file("job.sh").c_str(), 0755);
    schedd.executable(dir.file("job.sh"));
    configure_real_starter("D_FULLDEBUG D_TRANSACTION",
                           "[machine default]\nMAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  }
  void TearDown() override {
    if (HasFailure())
      ADD_FAILURE() << "startd log:\n" << read_file(log()) << "starter logs:\n" << starter_logs();
    StartdProgram::TearDown();
    if (account_ok) kill_user_processes(owner_uid);
  }
  std::string iwd() const { return dir.file("home"); }
  // The pids of the daemon's log lines matching re (first group).
  std::vector<int> logged_pids(const std::string& re) {
    std::vector<int> pids;
    std::string text = read_file(log());
    std::regex r(re);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
      pids.push_back(std::stoi((*it)[1].str()));
    return pids;
  }
  std::vector<int> available() { return logged_pids("Prestarted Starter\\(pid = (\\d+)\\) is available\\."); }
  // The argument vector of a running process.
  static std::vector<std::string> argv_of(int pid) {
    std::vector<std::string> args;
    std::string all = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
  static bool alive(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] != 'Z';
  }
  // A serial step of one task, run as the test account.
  int start_step(const std::string& sid, int number) {
    Job* j = make_job(sid, 4343, "batch");
    j->number(number);
    j->name(string("prestartjob"));
    j->stepType(Job::BATCH);
    auto* cred = new Credential;
    cred->userName(string(owner_name()));
    cred->uid(owner_uid);
    cred->gid(owner_gid);
    j->credential(cred);
    Job::cursor_t c = nullptr;
    Step* s = j->getFirstJobStep(c);
    s->number(0);
    StepVars& v = s->stepVars();
    v.initial_dir = iwd().c_str();
    v.input_file = "/dev/null";
    v.output_file = "out.txt";
    v.error_file = "err.txt";
    v.shell = "/bin/sh";
    v.checkpoint(StepVars::CHECKPOINT_NO);
    auto* t = new Task;
    t->name(string("master"));
    t->taskType(Task::MASTER);
    t->numTasks(1);
    t->taskVars().executable(string(dir.file("job.sh").c_str()));
    auto* ti = new TaskInstance;
    ti->id(0);
    ti->machineName(local_host_name());
    t->addTaskInstance(ti);
    s->nodes().at(0)->addTask(t);
    int answer = send_direct(j);
    j->rel_ref("startd test");
    return answer;
  }

  static bool account_ok;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
};

bool StartdPrestart::account_ok = false;

TEST_F(StartdPrestart, AStepStartsOnAPrestartedStarterWhichIsReplaced) {
  start();
  ASSERT_TRUE(running()) << read_file(log());
  // Both configured starters are spawned and announce themselves.
  ASSERT_TRUE(eventually([&] { return available().size() == 2; }, 60000));
  std::vector<int> ready = available();
  for (int p : ready) {
    EXPECT_TRUE(alive(p)) << p;
    // The starter program, waiting for a step it has not been named.
    std::vector<std::string> args = argv_of(p);
    ASSERT_GE(args.size(), 2u) << p;
    EXPECT_EQ(args[1], "Corva_starter");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-s"), args.end()) << p;
  }

  std::string sid = std::string(local_host_name().c_str()) + ".7.0";
  ASSERT_EQ(start_step(sid, 7), 1);
  EXPECT_TRUE(log_has("JOB_START: send JobStepOutboundTransaction to starter."));
  // The step's starter is the longest waiting of the two: none was spawned
  // for it.
  ASSERT_TRUE(log_has("JOB_START: Step " + sid + ": Starting. Starter process id = "));
  std::vector<int> used = logged_pids("JOB_START: Step " + sid + ": Starting\\. Starter process id = (\\d+)");
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0], ready[0]);
  EXPECT_EQ(read_file(log()).find("Can't spawn new Starter Process, Step"), std::string::npos);

  // It runs the step to its end, with the program's own exit code.
  EXPECT_TRUE(reported(sid, Status::STATE_RUNNING, 60000));
  EXPECT_TRUE(reported(sid, Status::STATE_COMPLETED, 60000));
  EXPECT_TRUE(file_has(iwd() + "/ran.txt", "ran", 30000));
  EXPECT_TRUE(eventually([&] { return !alive(used[0]); }, 30000)) << "the step's starter stays";

  // The one taken is replaced: two idle starters are ready again, the other
  // of the first two among them.
  EXPECT_TRUE(eventually([&] { return available().size() == 3; }, 60000));
  std::vector<int> now = available();
  for (size_t i = 1; i < now.size(); ++i) EXPECT_TRUE(alive(now[i])) << now[i];

  // A shutdown ends the idle starters with the daemon.
  kill(pid, SIGTERM);
  int st = 0;
  EXPECT_TRUE(wait_child(pid, &st, 90000)) << "the daemon does not end";
  pid = -1;
  for (size_t i = 1; i < now.size(); ++i)
    EXPECT_TRUE(eventually([&] { return !alive(now[i]); }, 30000)) << "idle starter " << now[i] << " stays";
}

TEST_F(StartdPrestart, AReconfigurationReachesTheIdleStartersAndADrainEndsThem) {
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_TRUE(eventually([&] { return available().size() == 2; }, 60000));
  std::vector<int> ready = available();

  // Each idle starter re-reads its own configuration; none is replaced.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(log_has("SIGHUP occurred."));
  EXPECT_TRUE(eventually([&] { return count_lines(starter_logs(), "STARTER reconfig") >= 2; }, 60000))
      << starter_logs();
  for (int p : ready) EXPECT_TRUE(alive(p)) << p;
  EXPECT_EQ(available().size(), 2u);

  // A prolog that cannot be run any more drains the node: the idle starters
  // end and none comes back.
  write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
  chmod(dir.file("prolog.sh").c_str(), 0644);
  configure_real_starter("D_FULLDEBUG D_TRANSACTION", "JOB_PROLOG = " + dir.file("prolog.sh") +
                                                          "\n[machine default]\nMAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(log_has("draining node."));
  for (int p : ready) EXPECT_TRUE(eventually([&] { return !alive(p); }, 30000)) << "idle starter " << p << " stays";
  EXPECT_EQ(available().size(), 2u) << "a drained node starts none";
}

}  // namespace
