// The start road of a step on the execution daemon: the starter that a
// direct start order spawns is named in the log with its process id, and
// repeats of the order while the step is active are told apart by their
// dispatch time; the step's place in a node tree (none for a direct order)
// is kept in its status file. The starter stand-in records its own process
// id and waits (bounded) until the test lets it end.
#include "spool/StatusFile.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartRoad : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    // "$$" of the script is the process the daemon spawned.
    write_file(dir.file("starter.sh"), "#!/bin/sh\necho \"$$ $0 $*\" >> " + dir.file("starter.argv") +
                                           "\ni=0\nwhile [ ! -e " + release() +
                                           " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
    chmod(dir.file("starter.sh").c_str(), 0755);
  }
  void TearDown() override {
    write_file(release(), "");
    StartdProgram::TearDown();
  }
  std::string release() { return dir.file("release"); }
};

TEST_F(StartRoad, StarterIsNamedAndRepeatedOrdersAreJudgedByDispatchTime) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = local_host_name().c_str() + std::string(".21.0");
  Job* j = make_job(sid, 1000, "batch");
  ASSERT_EQ(send_direct(j), 1);
  j->rel_ref("startd test");
  ASSERT_TRUE(eventually([&] { return argv_log().find(" Corva_starter ") != std::string::npos; }, 30000));
  std::string pid_text = argv_log().substr(0, argv_log().find(' '));
  EXPECT_TRUE(log_has("JOB_START: Step " + sid + ": Starting. Starter process id = " + pid_text + "\n"))
      << read_file(log());
  std::string status = dir.file("execute") + "/job_status." + sid;

  struct Case {
    const char* name;
    int dispatch;
    int answer;
    const char* line;
  } cases[] = {
      {"same dispatch time", 1000, 2,
       "Dispatch times for new request and already active step match, start order is ignored."},
      {"another dispatch time", 1001, -1,
       "Dispatch times for new request and already active step DO NOT match, start order is rejected."},
  };
  for (const Case& c : cases) {
    int before = count_lines(read_file(log()), c.line);
    Job* again = make_job(sid, c.dispatch, "batch");
    EXPECT_EQ(send_direct(again), c.answer) << c.name;
    again->rel_ref("startd test");
    EXPECT_TRUE(eventually([&] { return count_lines(read_file(log()), c.line) == before + 1; }, 30000))
        << c.name << "\n"
        << read_file(log());
    EXPECT_TRUE(log_has("Step " + sid + " (dispatched at ")) << c.name;
    struct stat st;
    EXPECT_EQ(stat(status.c_str(), &st), 0) << c.name << ": the active step's status file stays";
  }
  EXPECT_EQ(count_lines(argv_log(), "\n"), 1) << "no second starter: " << argv_log();
}

TEST_F(StartRoad, TheStepsPlaceInATreeIsKeptInItsStatusFile) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string local = local_host_name().c_str();
  struct Case {
    const char* name;
    const char* number;
    bool hierarchical;
    int level;
    const char* parent;  // null: none
  } cases[] = {
      {"a direct start order", ".31.0", false, -1, nullptr},
      // The top node's parent is the scheduling daemon, here this host.
      {"the top node of a hierarchical order", ".32.0", true, 0, local.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sid = local + c.number;
    Job* j = make_job(sid, 1000, "batch");
    if (c.hierarchical)
      EXPECT_EQ(send_hierarchical(j), 0);
    else
      EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    ASSERT_TRUE(log_has("JOB_START: Step " + sid + ": Starting. Starter process id = ")) << read_file(log());
    StatusFile f(StatusFile::by_path, string((dir.file("execute") + "/job_status." + sid).c_str()));
    int level = -2;
    EXPECT_EQ(f.restore(StatusFile::STEP_HLEVEL, level), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(level, c.level);
    string parent;
    EXPECT_EQ(f.restore(StatusFile::PARENT_NODE_NAME, parent), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(std::string(parent.c_str()), c.parent ? c.parent : "");
  }
}

}  // namespace
