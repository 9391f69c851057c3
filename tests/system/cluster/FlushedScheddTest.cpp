// A flushed scheduling daemon on the one-machine cluster: a step that waits
// for the one starter slot while the daemon is flushed is placed when the
// slot frees, refused by its daemon once, and then waits quietly (neither
// the central manager nor the scheduling daemon logs more than a few lines
// while it waits); after the daemon's resume it runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fwork/AllCommands.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

int lines_of(const std::string& path) {
  std::string text = read_file(path);
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

int occurrences(const std::string& path, const std::string& text) {
  std::string all = read_file(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

std::string job_id(const std::string& printed) {
  return printed.substr(0, printed.find('\n'));
}

class FlushedSchedd : public OneMachineCluster {
 protected:
  // The scheduling daemon logs as it does by default; the central manager
  // says where it places steps and which notices it takes.
  std::string debugConfig() const override { return "NEGOTIATOR_DEBUG = D_TRANSACTION\n"; }

  // Sends an order that carries nothing and is answered with nothing, then
  // a job number request on the same connection: its answer comes once the
  // order has run.
  bool order(int command) {
    ScheddClient c(ports["SCHEDD_STREAM_PORT"]);
    std::string host;
    int number = 0;
    return c.ok() && c.command(command) && c.stream().endofrecord(1) && c.jobId(host, number);
  }
};

TEST_F(FlushedSchedd, AStepWaitsQuietlyForTheResumeOfItsDaemon) {
  // The first job holds the one slot until the test lets it end (at most a
  // few minutes, so that nothing outlives a failed test for long).
  std::string go = dir.file("home/go");
  std::string printed;
  ASSERT_EQ(
      submit("#!/bin/sh\n#CORVA job_name = holder\n#CORVA output = holder.out\n#CORVA error = holder.err\n"
             "#CORVA step\ni=0\nwhile [ ! -e " +
                 go + " ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i+1)); done\necho done\n",
             printed),
      0)
      << printed;
  std::string holder_job = job_id(printed);
  std::string holder = holder_job + ".0";
  ASSERT_TRUE(file_has(log("NEGOTIATOR"), "Notice 9 for step " + holder, 60000))
      << "the first job did not start";
  ASSERT_EQ(
      submit("#!/bin/sh\n#CORVA job_name = waiter\n#CORVA output = waiter.out\n#CORVA error = waiter.err\n"
             "#CORVA step\necho \"waiter ran\"\n",
             printed),
      0)
      << printed;
  std::string waiter = job_id(printed) + ".0";
  ASSERT_TRUE(file_has(log("NEGOTIATOR"), "JOB_NEW: Job " + job_id(printed) + " received", 60000));

  // The slot frees while the daemon is flushed.
  ASSERT_TRUE(order(FlushCmd));
  write_file(go, "");
  ASSERT_TRUE(file_has(log("NEGOTIATOR"), "Notice 10 for step " + holder, 60000))
      << "the first job did not end";

  // The holder's end is written up (its last line in the scheduling
  // daemon's log), and a little time for what the free slot sets off; then
  // a quiet wait longer than the while a rejected step keeps off the
  // cluster.
  ASSERT_TRUE(file_has(log("SCHEDD"), "Send CVR_JOB_DELETE_EVENT for job " + holder_job, 60000))
      << "the first job's end was not written up";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int cm_before = lines_of(log("NEGOTIATOR"));
  int schedd_before = lines_of(log("SCHEDD"));
  std::this_thread::sleep_for(std::chrono::seconds(15));
  int cm_grew = lines_of(log("NEGOTIATOR")) - cm_before;
  int schedd_grew = lines_of(log("SCHEDD")) - schedd_before;
  EXPECT_LE(cm_grew, 5) << "the central manager's log grew by " << cm_grew << " lines in 15 s";
  EXPECT_LE(schedd_grew, 5) << "the scheduling daemon's log grew by " << schedd_grew << " lines in 15 s";
  EXPECT_LE(occurrences(log("NEGOTIATOR"), "NEGOTIATE: Step " + waiter + " placed"), 1)
      << "the step was offered to its flushed daemon again";
  EXPECT_LE(occurrences(log("SCHEDD"), "JOB_START: Step " + waiter + " rejected. Schedd flushed or drained."),
            1);
  EXPECT_FALSE(exists(dir.file("home/waiter.out"))) << "a step ran on a flushed daemon";

  ASSERT_TRUE(order(ResumeCmd));
  EXPECT_TRUE(file_has(dir.file("home/waiter.out"), "waiter ran", 60000))
      << "the step did not run after the resume";
}

}  // namespace
