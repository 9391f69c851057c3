// The execution daemon's run policy as a running program: START false
// refuses a step with reason 5; SUSPEND suspends a running step and
// CONTINUE resumes it, VACATE ends a suspended one and KILL kills a
// vacated one that has not ended; an expression that cannot be evaluated
// ends the daemon with exit code 1 after saying why. The steps run the
// real starter as a test account.
#include <string>

#include "tests/system/startd/OwnedStepFixture.h"
#include "util/testing/ProcessTree.h"

namespace {
using namespace startd_test;

class StartdRunPolicy : public OwnedStepProgram {
 protected:
  StartdRunPolicy() : OwnedStepProgram("policyjob", 5151) {}
  static void SetUpTestSuite() { make_owner("cvrrp"); }
  void SetUp() override {
    OwnedStepProgram::SetUp();
    if (set_up()) write_job(false);
  }
  // The program tells its pid and runs until it is ended; with ignore_term
  // a vacate's SIGTERM does not end it, so that a vacated step stays.
  void write_job(bool ignore_term) {
    write_job_script(std::string(ignore_term ? "trap '' TERM\n" : "") + "echo $$ > " + iwd() +
                     "/job.pid\nwhile :; do sleep 1; done\n");
  }
  // The daemon with the real starter, a pass every second and the policy.
  void start_with(const std::string& policy) {
    configure_real_starter("D_FULLDEBUG D_TRANSACTION",
                           "POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n" + policy);
    ASSERT_TRUE(start_afresh()) << read_file(log());
  }
  // The state letter of a live process, or 0.
  static char state_of(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() ? stat[at + 2] : 0;
  }
  // A serial step of one task running job.sh as the test account, sent
  // with the direct start order; the daemon's answer.
  int send_step(const std::string& sid, int number) {
    unlink((iwd() + "/job.pid").c_str());
    return send_owned_step(sid, number);
  }
  std::string step_id(int number) const {
    return std::string(local_host_name().c_str()) + "." + std::to_string(number) + ".0";
  }
};

TEST_F(StartdRunPolicy, StartFalseRefusesTheStepWithReasonFive) {
  start_with("START = FALSE\n");
  std::string sid = step_id(1);
  EXPECT_EQ(send_step(sid, 1), 1);
  EXPECT_TRUE(log_has("JOB_START: Step " + sid + " \"START\" expression returns FALSE."));
  EXPECT_TRUE(schedd.waitForAny(
      [&](const Report& r) {
        return r.step_id == sid && r.state == Status::STATE_REJECTED &&
               r.messages.find("Startd can't eval START expression or is false.") != std::string::npos;
      },
      30000));
  EXPECT_EQ(count_lines(read_file(log()), "Registering job with starter pid = "), 0);
}

TEST_F(StartdRunPolicy, SuspendStopsTheStepAndContinueRunsItAgain) {
  // Suspended at once; resumed once it has been suspended for 3 seconds,
  // then suspended again by the next pass.
  start_with("SUSPEND = TRUE\nCONTINUE = StateTime >= 3\n");
  std::string sid = step_id(2);
  ASSERT_EQ(send_step(sid, 2), 1);
  ASSERT_TRUE(eventually([&] { return job_pid() > 0; }, 30000));
  int program = job_pid();
  EXPECT_TRUE(log_has("Called suspend_order()"));
  EXPECT_TRUE(eventually([&] { return state_of(program) == 'T'; }, 30000)) << state_of(program);
  EXPECT_TRUE(log_has("Called resume_order()"));
  EXPECT_TRUE(eventually([&] { return state_of(program) == 'S' || state_of(program) == 'R'; }, 30000))
      << state_of(program);
  EXPECT_TRUE(
      eventually([&] { return starter_logs().find("Received resume order.") != std::string::npos; }, 30000));
}

TEST_F(StartdRunPolicy, VacateEndsASuspendedStepAndKillAVacatedOneThatStays) {
  struct Case {
    const char* what;
    const char* policy;
    bool ignore_term;  // the vacated step stays
    const char* line;
  } cases[] = {
      {"vacate", "VACATE = TRUE\n", false, "Called vacate_order() for step "},
      {"kill", "VACATE = TRUE\nKILL = TRUE\n", true, "Called kill_job(NOT_OK)"},
  };
  int number = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_job(c.ignore_term);
    // Suspended once it has run for two seconds: its program has set up
    // its trap by then.
    start_with(std::string("SUSPEND = StateTime >= 2\n") + c.policy);
    std::string sid = step_id(++number);
    ASSERT_EQ(send_step(sid, number), 1);
    EXPECT_TRUE(log_has("Called suspend_order()"));
    EXPECT_TRUE(log_has("Called vacate_order() for step " + sid));
    EXPECT_TRUE(log_has(c.line));
    if (c.ignore_term)
      EXPECT_TRUE(log_has("Deleting active job " + sid));
    else
      EXPECT_TRUE(reported(sid, Status::STATE_VACATED, 60000));
    kill_tree(pid);
    pid = -1;
    kill_user_processes(owner_uid);
  }
}

TEST_F(StartdRunPolicy, AnExpressionThatCannotBeEvaluatedEndsTheDaemonWithOne) {
  start_with("SUSPEND = LoadAvg > 1 && NoSuchName\n");
  std::string sid = step_id(20);
  ASSERT_EQ(send_step(sid, 20), 1);
  EXPECT_EQ(exit_code(60000), 1);
  std::string text = read_file(log());
  EXPECT_NE(text.find("Can't evaluate machine boolean \"SUSPEND\""), std::string::npos) << text;
  EXPECT_NE(text.find("unknown name \"NoSuchName\""), std::string::npos) << text;
}

}  // namespace
