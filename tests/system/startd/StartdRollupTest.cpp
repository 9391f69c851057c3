// A node's status roll-up in the running daemon: its step is a top node
// with one child (TEST-NET names, so that nothing is looked up and nothing
// answers there), and the test plays the child's daemon (connecting from
// loopback under the child's name), the step's starter (on the daemon's
// unix socket) and the scheduling daemon. A child's bad reports are
// refused or not answered, a repeat is not counted, and once the node and
// its child have reported READY the scheduling daemon gets one
// HierarchicalStatusCmd with every pair and no JobStatusCmd for the step.
#include <sys/stat.h>

#include "net/HierarchicalData.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

const char* kChild = "192.0.2.1";
const char* kGrandchild = "192.0.2.2";
constexpr int kDispatch = 3100;
// The answer of a report that got none.
constexpr int kNone = -1000;

class StartdRollup : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    // The starter stand-in makes the step's run directory and waits for
    // the test to let it end; the test reports for it.
    const std::string execute_dir = dir.file("execute");
    std::string script = "#!/bin/sh\n";
    script += "echo \"$0 $*\" >> " + dir.file("starter.argv") + "\n";
    script += "sid=\n";
    script += "while [ $# -gt 0 ]; do\n";
    script += "  case \"$1\" in -r) exit 0;; -s) sid=$2; shift;; esac\n";
    script += "  shift\n";
    script += "done\n";
    script += "mkdir -p " + execute_dir + "/$sid && echo output > " + execute_dir + "/$sid/out\n";
    script += "i=0\n";
    script += "while [ ! -f " + dir.file("release") + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
    script += "exit 0\n";
    write_file(dir.file("starter.sh"), script);
    chmod(dir.file("starter.sh").c_str(), 0755);
  }
  void TearDown() override {
    show_logs_on_failure();
    write_file(dir.file("release"), "");
    StartdProgram::TearDown();
  }

  // The step's start order down a tree of fan-out 1 whose top node is this
  // daemon, with the child below it and the grandchild below the child.
  int place_step(const std::string& sid) {
    Job* j = make_job(sid, kDispatch, "batch");
    auto* order = new JobStartOrder(0);
    Job::cursor_t c = nullptr;
    order->setStepId(j->getFirstJobStep(c)->id());
    order->set_oldest_cv_version(CV_PROTOCOL_VERSION);
    std::string bytes = job_bytes(j);
    order->get_job_buffer().assign(bytes.begin(), bytes.end());
    j->rel_ref("startd test");
    auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    hc->get_ref("startd test");
    hc->fanout(1);
    hc->destination(local_host_name().c_str());
    hc->destination(kChild);
    hc->destination(kGrandchild);
    hc->setOriginator(local_host_name().c_str());
    hc->setData(order);
    int failed = hc->send(true);
    hc->rel_ref("startd test");
    return failed;
  }

  // A child daemon's HierarchicalStatusCmd from loopback under the name
  // from: the pairs (machine, state) in order; the answer, kNone when the
  // daemon sent none, or a value below -99.
  int child_report(const char* from, const std::string& sid, int dispatch,
                   const std::vector<std::pair<const char*, Status::state_code>>& pairs) {
    std::unique_ptr<CvStream> s = open_connection(10000);
    if (!s) return -102;
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, from)) return -103;
    s->decode();
    int version = 0;
    if (!s->route(version) || !s->skiprecord()) return -104;
    s->encode();
    s->routeFlag(make_route_flag(CV_XactStartd, CV_XactStartd, HierarchicalStatusCmd));
    int number = HierarchicalStatusCmd;
    string id(sid.c_str());
    AttributedSetX<CvMachine, Status> list;
    for (const auto& [name, state] : pairs) {
      AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
      Machine* m = Machine::get_machine(name);
      list.insert_last(*dynamic_cast<CvMachine*>(m), at);
      m->rel_ref("startd test");
      list.attribute(at)->state(state);
    }
    if (!s->route(number) || !s->route(id) || !s->route(dispatch) || !list.routeFastPath(*s) ||
        !s->endofrecord(1))
      return -105;
    s->decode();
    int answer = 0;
    return s->route(answer) ? answer : kNone;
  }

  // The starter's JobStatusCmd on the daemon's unix socket: the answer, or
  // a value below -99.
  int starter_reports(const std::string& sid, Status::state_code state) {
    std::unique_ptr<CvStream> s = open_connection(10000, dir.file("startd_unix_stream"));
    if (!s) return -102;
    if (int failed = begin_command(*s, CV_XactStarter, JobStatusCmd)) return failed;
    string id(sid.c_str());
    Status st;
    st.state(Status::STATE_PENDING);
    st.state(state);
    if (!s->route(id) || !st.routeFastPath(*s) || !s->endofrecord(1)) return -105;
    s->decode();
    int answer = 0;
    return s->route(answer) ? answer : -106;
  }

  // Sends a job command for the step down the tree (to this daemon).
  int job_command(int command, const std::string& sid) {
    auto* cmd = new HierJobCmd;
    cmd->stepId(string(sid.c_str()));
    cmd->command(command);
    cmd->dispatchTime(kDispatch);
    return send_down(cmd);
  }
};

TEST_F(StartdRollup, AChildsReportsAreCheckedAndTheCycleGoesUpOnceWithEveryPair) {
  configure("COMM = " + dir.path() +
            "\nHIERARCHICAL_STATUS_WAIT = 3600\nSTARTD_DEBUG = D_FULLDEBUG D_TRANSACTION D_HIERARCHICAL\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  const std::string sid = std::string(local_host_name().c_str()) + ".31.0";
  EXPECT_EQ(place_step(sid), 0);
  ASSERT_TRUE(log_has("My current level in Hierarchical Tree is (0).")) << read_file(log());
  ASSERT_TRUE(log_has("The Job is sent to  (1) children  Hierarchically."));
  ASSERT_TRUE(eventually([&] { return access((dir.file("execute") + "/" + sid + "/out").c_str(), F_OK) == 0; },
                         30000))
      << read_file(log());

  // Another dispatch time; a step not here (no answer); a daemon that is
  // not the node's child.
  EXPECT_EQ(child_report(kChild, sid, kDispatch + 1, {{kChild, Status::STATE_READY}}), -1);
  EXPECT_TRUE(log_has("The transaction dispatch time ("));
  EXPECT_EQ(child_report(kChild, sid + "9", kDispatch, {{kChild, Status::STATE_READY}}), kNone);
  EXPECT_EQ(child_report(kGrandchild, sid, kDispatch, {{kGrandchild, Status::STATE_READY}}), -1);
  EXPECT_TRUE(log_has("is not a child of this node"));

  // The child's subtree is READY; its repeat is taken and not counted.
  auto ready = std::vector<std::pair<const char*, Status::state_code>>{{kChild, Status::STATE_READY},
                                                                       {kGrandchild, Status::STATE_READY}};
  EXPECT_EQ(child_report(kChild, sid, kDispatch, ready), 1);
  EXPECT_EQ(child_report(kChild, sid, kDispatch, ready), 1);
  EXPECT_TRUE(log_has(std::string("Status update is received from a child (") + kChild + ") again."));
  EXPECT_TRUE(schedd.lists().empty()) << "nothing goes before the node's own report";

  // The node's own READY completes the cycle.
  EXPECT_EQ(starter_reports(sid, Status::STATE_READY), 1);
  EXPECT_TRUE(log_has("H_STATUS_UPDATE: Status update received from local node and from all children for step " +
                      sid + "."));
  ASSERT_TRUE(schedd.waitForList([&](const std::vector<Report>& v) { return !v.empty(); }, 30000))
      << read_file(log());
  std::vector<Report> lists = schedd.lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].step_id, sid);
  EXPECT_EQ(lists[0].state, Status::STATE_READY) << "the node's own pair first";
  EXPECT_EQ(count_lines(lists[0].messages, " READY\n"), 3) << lists[0].messages;
  EXPECT_NE(lists[0].messages.find(std::string(kGrandchild) + " READY"), std::string::npos);
  for (const Report& r : schedd.reports()) EXPECT_NE(r.step_id, sid) << "a JobStatusCmd for the step";

  // A complete order expects COMPLETED from the tree: a RUNNING now is
  // neither that nor an end.
  EXPECT_EQ(job_command(CompleteJobCmd, sid), 0);
  ASSERT_TRUE(log_has("H_COMPLETE: received transaction from schedd for step " + sid + "."));
  EXPECT_TRUE(eventually(
      [&] {
        int answer = child_report(kChild, sid, kDispatch, {{kChild, Status::STATE_RUNNING}});
        return answer == -1 && log_has("Received invalid status for step " + sid, 0);
      },
      30000))
      << read_file(log());
}

// A child's ended report that times out at a node whose own step still
// runs goes up alone; the node's step is not taken for ended: its run
// directory stays.
TEST_F(StartdRollup, AChildsEndSentAloneLeavesTheRunningStepInPlace) {
  configure("COMM = " + dir.path() +
            "\nHIERARCHICAL_STATUS_WAIT = 1\nSTARTD_DEBUG = D_FULLDEBUG D_TRANSACTION D_HIERARCHICAL\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  const std::string sid = std::string(local_host_name().c_str()) + ".32.0";
  EXPECT_EQ(place_step(sid), 0);
  const std::string out = dir.file("execute") + "/" + sid + "/out";
  ASSERT_TRUE(eventually([&] { return access(out.c_str(), F_OK) == 0; }, 30000)) << read_file(log());
  EXPECT_EQ(child_report(kChild, sid, kDispatch, {{kChild, Status::STATE_COMPLETED}}), 1);
  ASSERT_TRUE(schedd.waitForList([&](const std::vector<Report>& v) { return !v.empty(); }, 30000))
      << read_file(log());
  EXPECT_EQ(schedd.lists()[0].state, Status::STATE_COMPLETED) << "the child's pair alone";
  // The send's end (where an ended step's directory goes) follows its
  // answer; a bounded wait for a removal that must not come.
  EXPECT_FALSE(eventually([&] { return log_has("Removing directory", 0); }, 5000)) << read_file(log());
  EXPECT_EQ(access(out.c_str(), F_OK), 0) << "the running step's run directory was removed\n" << read_file(log());
}

}  // namespace
