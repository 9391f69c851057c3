// The step's tracker program at a running scheduling daemon: when the step
// starts running and when it ends, the daemon runs the program named by the
// step as the job's owner (nobody, never root) with five arguments (the
// program, the step id, the argument text or "ARG NOT SET", the state and
// the completion code), and logs what the program writes on its standard
// error after "Output from monitor program:".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "job/Rusage.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace schedd_test {
namespace {

class Tracker : public StartOrder {
 protected:
  // A step with the tracker program and its argument text.
  std::string submit_tracked(const std::string& tracker, const std::string& args) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    Job::cursor_t cur = nullptr;
    Step* s = j->getFirstJobStep(cur);
    s->_tracker = string(tracker.c_str());
    s->_tracker_args = string(args.c_str());
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  int report_completed(const std::string& sid, const std::string& machine) {
    ScheddClient c(schedd_port, machine.c_str());
    if (!c.ok()) return -99;
    Status st;
    st.state(Status::STATE_COMPLETED);
    st.exitStatus(3 << 8);
    string id(sid.c_str());
    long dispatch = 0;
    Rusage step_usage, starter_usage;
    if (!c.command(JobStatusCmd) || !c.stream().route(id) || !c.stream().route32(dispatch) ||
        !st.routeFastPath(c.stream()) || !step_usage.routeFastPath(c.stream()) ||
        !starter_usage.routeFastPath(c.stream()) || !c.stream().endofrecord(1))
      return -99;
    int answer = -99;
    return c.readInt(answer) ? answer : -99;
  }
  // The owner must be able to reach and run the program.
  TempDir programs{"cvrtrackers"};
};

TEST_F(Tracker, TheOwnersTrackerLearnsOfTheStartAndTheEnd) {
  struct passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(chmod(programs.path().c_str(), 0755), 0);
  std::string tracker = programs.file("tracker");
  // Its argument count (argv[0] not counted), argv[0] to argv[4], its uid.
  write_file(tracker, "#!/bin/sh\necho \"$#|$0|$1|$2|$3|$4|uid=$(id -u)\" >&2\n");
  ASSERT_EQ(chmod(tracker.c_str(), 0755), 0);
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_tracked(tracker, "");
  std::string sid = job + ".0";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0, true), 99);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  std::string uid = "uid=" + std::to_string(pw->pw_uid) + "\n";
  std::string started = "\t4|" + tracker + "|" + sid + "|ARG NOT SET|RUNNING|";
  ASSERT_TRUE(log_has(started, 30000));
  std::string text = read_file(log());
  size_t at = text.find(started);
  EXPECT_NE(text.rfind("Output from monitor program:\n", at), std::string::npos) << text.substr(0, at);
  EXPECT_NE(text.find(uid, at), std::string::npos) << "runs as the owner: " << text.substr(at, 200);

  EXPECT_EQ(report_completed(sid, kMachines[0]), 1);
  std::string ended = "\t4|" + tracker + "|" + sid + "|ARG NOT SET|COMPLETED|";
  ASSERT_TRUE(log_has(ended, 30000));
  text = read_file(log());
  EXPECT_NE(text.find(uid, text.find(ended)), std::string::npos);
}

}  // namespace
}  // namespace schedd_test
