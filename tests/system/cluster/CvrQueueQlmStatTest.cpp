// cvrqueue -w, the workload statistics of running steps, on the one-machine
// cluster: on a cluster that enforces consumable resources each running
// step gets its heading and the execution daemon's answer (this platform's
// daemon measures nothing and says so); a cluster that does not enforce
// them is told so; a resource manager that is down is reported.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/LocalHost.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/cluster/ReleasedJob.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/ContinueOnExit.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"

namespace {

const char* const kNotEnforcedHere = "cvrq: Consumable resources are not being enforced for this cluster.\n";

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += w + " ";
  return line;
}

class QlmStatCluster : public OneMachineCluster {
 protected:
  void SetUp() override {
    OneMachineCluster::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    host = local_host_name().c_str();
  }

  // Runs cvrqueue with the words as the job owner on the cluster's
  // configuration: its exit status, and its standard output and error
  // together in printed.
  int cvrq(const std::vector<std::string>& words, std::string& printed) {
    CapturedRun run;
    run.program = cvrqueue_program();
    run.argv = {"cvrq"};
    run.argv.insert(run.argv.end(), words.begin(), words.end());
    run.out = dir.file("command.out");
    run.set = {{"CORVA_CONFIG", dir.file("Corva.cfg")}};
    run.as_user = true;
    run.uid = owner_uid;
    run.gid = owner_gid;
    run.dir = dir.file("home");
    return run.run(printed);
  }

  // The raw listing's state of the step ("R", "I", ...), "" when the step
  // is not listed.
  std::string step_state(const std::string& step) {
    std::string printed;
    cvrq({"-r", "%id", "%st"}, printed);
    size_t at = printed.find(step + "@");
    if (at == std::string::npos) return "";
    size_t bang = printed.find('!', at);
    size_t end = printed.find('\n', bang);
    return bang == std::string::npos ? "" : printed.substr(bang + 1, end - bang - 1);
  }
  // The step's id as the resource manager lists it (step id, "@" and the
  // scheduling host), "" when the step is not listed.
  std::string listed_id(const std::string& step) {
    std::string printed;
    cvrq({"-r", "%id"}, printed);
    size_t at = printed.find(step + "@");
    if (at == std::string::npos) return "";
    return printed.substr(at, printed.find('\n', at) - at);
  }

  // Submits a job whose one step runs until the file release is created in
  // the owner's home (at most two minutes), and waits until the resource
  // manager lists it running: the step id, "" on failure.
  std::string running_step(const std::string& release) {
    std::string printed;
    int rc = submit(released_job_file(release), printed);
    EXPECT_EQ(rc, 0) << printed;
    if (rc != 0) return "";
    std::string step = printed.substr(0, printed.find('\n')) + ".0";
    bool running = eventually([&] { return exists(dir.file("home/" + release + ".started")); }, 60000) &&
                   eventually([&] { return step_state(step) == "R"; }, 30000);
    EXPECT_TRUE(running) << "the step " << step << " is not seen running: " << step_state(step);
    return running ? step : "";
  }
  void release(const std::string& name) { write_file(dir.file("home/" + name), "go\n"); }

  std::string host;
};

// A cluster that enforces consumable resources.
class EnforcingCluster : public QlmStatCluster {
 protected:
  std::string extraConfig() const override { return "ENFORCE_RESOURCES = 1\n"; }
};

TEST_F(EnforcingCluster, EachRunningStepGetsItsHeadingAndTheDaemonsAnswer) {
  std::string printed;
  // Before the step runs: nothing to report.
  ASSERT_TRUE(eventually([&] { return cvrq({"-w"}, printed) == 0; }, 30000)) << printed;
  EXPECT_EQ(printed, "cvrq: There is currently no job status to report.\n");

  std::string step = running_step("release_a");
  ASSERT_FALSE(step.empty());
  std::string id = listed_id(step);
  ASSERT_FALSE(id.empty());
  const std::string heading = "=============== Job Step " + id + " ===============\n";
  const std::string answer = "The Corva_startd daemon on host " + host +
                             " does not measure the resources of its steps: resources are not enforced on that "
                             "machine.";
  struct Case {
    std::vector<std::string> words;
    std::string heading;
  };
  // Every running step, the queried job's, and the one step on the one host.
  const Case cases[] = {
      {{"-w"}, heading},
      {{"-w", step.substr(0, step.rfind('.'))}, heading},
      // The step asked of the host directly: the daemon answers no record,
      // so no heading, only its answer.
      {{"-w", step, "-h", host}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvrq(c.words, printed), 1) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed.rfind(c.heading, 0), 0u) << joined(c.words) << "\n" << printed;
    if (c.heading.empty()) {
      EXPECT_EQ(printed.find("Job Step"), std::string::npos) << joined(c.words) << "\n" << printed;
    }
    EXPECT_NE(printed.find(answer), std::string::npos) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed.find("2512-301"), std::string::npos) << joined(c.words) << "\n" << printed;
  }
  release("release_a");
}

// The resource manager down (the master held stopped, so that it cannot
// start another): the catalogued message, exit status 1.
TEST_F(EnforcingCluster, AResourceManagerThatIsDownIsReported) {
  std::string printed;
  ASSERT_TRUE(eventually([&] { return cvrq({"-w"}, printed) == 0; }, 30000)) << printed;
  pid_t resmgr = daemon_below(master, CVR_RESOURCE_MGR_BIN);
  ASSERT_GT(resmgr, 0);
  ContinueOnExit resume(master);
  ASSERT_EQ(kill(master, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return process_tree::proc_stat(master).state == 'T'; }, 10000));
  ASSERT_EQ(kill(resmgr, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return daemon_below(master, CVR_RESOURCE_MGR_BIN) == 0; }, 30000));

  EXPECT_EQ(cvrq({"-w"}, printed), 1) << printed;
  EXPECT_EQ(printed.rfind("cvrq: 2512-301 An error occurred while receiving data from the Corva_resource_mgr "
                          "daemon on host " +
                              host + ".\n",
                          0),
            0u)
      << printed;
}

// A cluster that does not enforce them is told so, whether or not a step
// runs, and the command ends well.
TEST_F(QlmStatCluster, AClusterThatEnforcesNothingIsToldSo) {
  std::string printed;
  ASSERT_TRUE(eventually([&] { return cvrq({}, printed) == 0; }, 30000)) << printed;
  EXPECT_EQ(cvrq({"-w"}, printed), 0) << printed;
  EXPECT_EQ(printed, kNotEnforcedHere);
  std::string step = running_step("release_b");
  ASSERT_FALSE(step.empty());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-w"}, std::vector<std::string>{"-w", step, "-h", host}}) {
    EXPECT_EQ(cvrq(words, printed), 0) << joined(words) << "\n" << printed;
    EXPECT_EQ(printed, kNotEnforcedHere) << joined(words);
  }
  release("release_b");
}

}  // namespace
