// The requests of a placed step's starters and execution daemons at a
// running scheduling daemon, sent from the step's machines' own loopback
// addresses: the job with only that step, the spooled executable, the
// owner's credential, the barrier count-down and the MPICH end of a step.
// The same requests from an address that is not one of the step's machines
// are answered as for a step the daemon does not hold.
#include <fcntl.h>

#include "job/Credential.h"
#include "job/Task.h"
#include "tests/system/schedd/MachineClient.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class StarterRequests : public StartOrder {
 protected:
  // Submits a job of three steps whose first step's master task runs the
  // spooled program; places that step on the first two machines and
  // answers its id.
  std::string placed() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = three_step_job(host, number);
    Job::cursor_t cur = nullptr;
    j->getFirstJobStep(cur)->getNode(0)->task(0)->taskType(Task::MASTER);
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    job = j->id().c_str();
    jobs[job] = j;
    EXPECT_EQ(start_order(job, 0, {kMachines[0], kMachines[1]}), 1);
    EXPECT_TRUE(state_becomes(job + ".0", Step::STATE_PENDING));
    return job + ".0";
  }
  // The step ids of the job a SendJobStepCmd answer carries, after its int
  // 1; {"answer N"} for another answer, {} when the job could not be read.
  std::vector<std::string> fetch_job(const std::string& from, const std::string& sid) {
    MachineClient c(schedd_port, from, kMachines[0]);
    if (!c.ok() || !c.request(SendJobStepCmd, sid, true)) return {"no connection"};
    int ack = -99;
    if (!c.readInt(ack)) return {"no answer"};
    if (ack != 1) return {"answer " + std::to_string(ack)};
    c.stream().decode();
    c.stream().routeFlag(0x25000058u);
    Element* e = nullptr;
    std::vector<std::string> ids;
    if (Element::route_decode(c.stream(), e) && c.stream().skiprecord())
      if (auto* j = dynamic_cast<Job*>(e)) {
        Job::cursor_t cur = nullptr;
        for (Step* s = j->getFirstJobStep(cur); s; s = j->getNextJobStep(cur))
          ids.emplace_back(s->id().c_str());
      }
    if (e) release_element(e);
    c.stream().encode();
    int one = 1;
    EXPECT_TRUE(c.stream().route(one) && c.stream().endofrecord(1));
    return ids;
  }
  // Whether the connection from `from` was closed without a word after a
  // request of command for sid.
  bool unanswered(int command, const std::string& from, const std::string& sid) {
    MachineClient c(schedd_port, from, kMachines[0]);
    if (!c.ok() || !c.request(command, sid)) return false;
    int v = 0;
    return !c.readInt(v);
  }
  void report_barrier(const std::string& from, const std::string& sid) {
    MachineClient c(schedd_port, from, from);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.request(BarrierCmd, sid));
    // No answer comes; the next request on the connection is served once
    // the report has been dealt with.
    ASSERT_TRUE(c.request(SendJobStepCmd, job + ".99", true));
    int ack = -1;
    ASSERT_TRUE(c.readInt(ack));
    EXPECT_EQ(ack, 0);
    EXPECT_TRUE(log_has("BARRIER: " + from + " is ready to barrier removal for step " + sid + "."));
  }

  std::string job;
};

TEST_F(StarterRequests, AStarterOfTheStepGetsTheJobWithItsStepAlone) {
  std::string sid = placed();
  EXPECT_EQ(fetch_job(kMachines[1], sid), std::vector<std::string>{sid});
  EXPECT_TRUE(log_has("@@@ SEND_JOB_STEP to startd stepid " + sid));
  EXPECT_TRUE(log_has("SEND_JOB_STEP: Sending step " + sid + " to Starter on"));
}

TEST_F(StarterRequests, TheJobIsRefusedWithZeroToOtherAddressesAndForUnknownSteps) {
  std::string sid = placed();
  EXPECT_EQ(fetch_job("127.0.0.1", sid), std::vector<std::string>{"answer 0"})
      << "the claim of a step machine's name proves nothing";
  EXPECT_EQ(fetch_job(kMachines[2], sid), std::vector<std::string>{"answer 0"}) << "a machine of the cluster";
  EXPECT_EQ(fetch_job(kMachines[0], job + ".1"), std::vector<std::string>{"answer 0"}) << "a step not placed";
  EXPECT_EQ(fetch_job(kMachines[0], job + ".9"), std::vector<std::string>{"answer 0"}) << "no such step";
  EXPECT_TRUE(log_has("SEND_JOB_STEP: Cannot find the data for step " + job + ".9."));
}

TEST_F(StarterRequests, TheExecutableFollowsStatusOneOnlyForTheStepsMachines) {
  std::string sid = placed();
  EXPECT_TRUE(unanswered(SendExecutableCmd, kMachines[2], sid));
  EXPECT_TRUE(log_has("SEND_EXECUTABLE: Invalid step " + sid + "."));

  MachineClient c(schedd_port, kMachines[0], kMachines[0]);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.request(SendExecutableCmd, sid));
  int code = -1;
  ASSERT_TRUE(c.readInt(code));
  ASSERT_EQ(code, 1);
  std::string copy = dir.file("prog.copy");
  FileDesc* fd = FileDesc::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_NE(fd, nullptr);
  NetFile f(fd, &c.stream(), string(copy.c_str()));
  EXPECT_GE(f.receive(), 0);
  delete fd;
  EXPECT_EQ(read_file(copy), read_file(dir.file("prog")));
  EXPECT_TRUE(log_has("SEND_EXECUTABLE: Step " + sid + " sent exectuable file ("));
}

TEST_F(StarterRequests, TheCredentialGoesOnlyToTheStepsMachines) {
  std::string sid = placed();
  EXPECT_TRUE(unanswered(SendCredentialsCmd, "127.0.0.1", sid));
  EXPECT_TRUE(log_has("SEND_CREDENTIALS: Unable to find step " + sid + " requested by"));

  MachineClient c(schedd_port, kMachines[1], kMachines[1]);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.request(SendCredentialsCmd, sid));
  c.stream().decode();
  c.stream().routeFlag(0x25000051u);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(c.stream(), e));
  auto* cred = dynamic_cast<Credential*>(e);
  ASSERT_NE(cred, nullptr);
  EXPECT_EQ(std::string(cred->userName().c_str()), "nobody");
  release_element(e);
}

TEST_F(StarterRequests, TheBarrierOpensWhenEachMachineOfTheStepReported) {
  std::string sid = placed();
  auto released = [&](const Delivered& d) { return d.command == BarrierCmd && d.step_id == sid; };
  report_barrier(kMachines[2], sid);
  report_barrier(kMachines[0], sid);
  EXPECT_FALSE(file_has(log(), "BARRIER: The barrier is open.", 0))
      << "the report of a machine the step is not on was not counted";
  report_barrier(kMachines[1], sid);
  EXPECT_TRUE(log_has("BARRIER: The barrier is open. Sent remove barrier for step " + sid + "."));
  ASSERT_TRUE(startd.waitFor(2, released));
  std::vector<std::string> nodes;
  for (const Delivered& d : startd.got())
    if (released(d)) nodes.push_back(d.node);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{kMachines[0], kMachines[1]}));
}

TEST_F(StarterRequests, AnMpichEndFromTheStepsMachineRemovesTheStep) {
  std::string sid = placed();
  auto send_end = [&](const std::string& from) {
    MachineClient c(schedd_port, from, kMachines[0]);
    ASSERT_TRUE(c.ok());
    c.stream().encode();
    int command = MpichTerminateStepCmd;
    string id(sid.c_str()), text("task 2 ended with signal 11");
    ASSERT_TRUE(c.stream().route(command) && c.stream().route(id) && c.stream().route(text) &&
                c.stream().endofrecord(1));
  };
  send_end("127.0.0.1");
  EXPECT_TRUE(log_has("MPICH_TERMINATE: Invalid step " + sid + "."));
  EXPECT_EQ(state_of(sid), Step::STATE_PENDING);
  send_end(kMachines[0]);
  EXPECT_TRUE(
      startd.waitFor(2, [&](const Delivered& d) { return d.command == KillJobCmd && d.step_id == sid; }));
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVE_PENDING));
  std::string messages;
  with_step(sid, [&](Step* s) {
    string m;
    messages = s->getMessages(m).c_str();
  });
  EXPECT_NE(messages.find("task 2 ended with signal 11"), std::string::npos) << messages;
}

}  // namespace
