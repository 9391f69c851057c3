// The external scheduler's start request: the placement becomes the step's
// nodes, machines, task ids, CPU usages and network usages; the request is
// answered by the step's state, and only trusted peers may send it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/RmStartJobStepParms.h"
#include "api/common/tests/PlacementBuilder.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/CvNetworkUsage.h"
#include "job/Node.h"
#include "job/Task.h"
#include "KmDaemon.h"
#include "RmStartJobStepInboundTransaction.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"
#include "thread/Thread.h"
#include "ScheddLockGuards.h"

namespace {

using placement::MachineSpec;

// Checks how a start request is turned into a step's resources, from the assignment alone up to a
// full exchange on a stream. The fixture supplies a daemon, a job and its one step. Most placement
// tests first give the step a requested node, then lay a placement over it and read the result
// back from nodes, machine usages and task instances. The sender check needs only a peer identity,
// and the last test sends encoded requests through the handler and reads the integer answer.
// Machine registry and administrator list are shared by the process, so the tests put them back.
std::string cpus_of(CpuUsage* u) {
  string s;
  return u ? std::string(u->to_string(s).c_str()) : std::string("null");
}

class RmStartJobStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    job = make_test_job("host.7", {"host.7.0"});
    step = test_step(job, 0);
  }
  // The guard is built on the daemon, so it is released by hand: left to its destructor, it would
  // unlock after delete d. The daemon goes last, after the trees, the job reference and the
  // machine registry.
  void TearDown() override {
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    job->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  // The step's request: one node with a task of `tasks` instances.
  void request(Step::parallel_mode mode, int tasks) {
    // Node and task are handed over to the step, and the test keeps no pointer to delete. The task
    // count set here is what a placement entry is matched against.
    step->mode(mode);
    auto* n = new Node;
    auto* t = new Task;
    t->taskType(Task::PARALLEL);
    t->numTasks(tasks);
    t->taskVars().executable(string("/bin/app"));
    n->addTask(t);
    step->addNode(n);
  }
  // Calls the assignment directly, without stream, step lookup or state check. Gives 0 when the
  // placement was taken and -1 when it was refused.
  int assign(cvr_job_step_resouce r) {
    RmStartJobStepParms p;
    p.setResource(r);
    return RmStartJobStepInboundTransaction::assign_resources(step, &p);
  }

  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
};

TEST_F(RmStartJobStepTest, ParallelEntriesOfTheSameTaskCountShareTheNode) {
  request(Step::PARALLEL, 2);
  // The three entries have 2 tasks like the requested task, so they all land on node 0 instead of
  // adding nodes. The expected instance count is 4 while the machine count is 3, so the two must
  // not be taken for one number.
  ASSERT_EQ(
      assign(placement::build(
          {{"p1", 2, {{0, {}}, {1, {}}}}, {"p2", 2, {{2, {}}, {3, {}}}}, {"p3", 2, {{4, {}}, {5, {}}}}})),
      0);
  ASSERT_EQ(step->nodeCount(), 1);
  Node* n = step->getNode(0);
  EXPECT_EQ(n->minInstances(), 4);
  EXPECT_EQ(n->maxInstances(), 4);
  EXPECT_EQ(n->machineCount(), 3);
  EXPECT_EQ(step->machineCount(), 3);
  Vector<int>& ids = n->getAnyNonMasterTask()->taskIds();
  ASSERT_EQ(ids.size(), 6);
  // Ids are collected over the entries: p1 brings 0 and 1, p2 brings 2 and 3, p3 brings 4 and 5,
  // so index and id agree.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(step->taskInstanceCount(), 6);
  EXPECT_EQ(step->getTaskInstance(5)->machineName(), string("p3"));
  EXPECT_EQ(step->savedNodeCount(), 1) << "the request is kept";
}

TEST_F(RmStartJobStepTest, EachTaskGetsItsOwnCpus) {
  request(Step::PARALLEL, 2);
  // Task 0 is given its CPUs as 1, 0 and still reads "0,1" below, so the text does not depend on
  // the order in the placement.
  ASSERT_EQ(assign(placement::build({{"c1", 2, {{0, {1, 0}}, {1, {2, 3}}}}})), 0);
  NodeMachineUsage* u = step->getNode(0)->machineUsage("c1");
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->cpuUsages().size(), 2);
  EXPECT_EQ(cpus_of(u->cpuUsages()[0]), "0,1");
  EXPECT_EQ(cpus_of(u->cpuUsages()[1]), "2,3");
  EXPECT_EQ(u->cpuUsages()[0]->display_ref(), 1) << "held once, by the machine usage";
  EXPECT_EQ(cpus_of(&step->getTaskInstance(1)->cpuUsage()), "2,3");
}

TEST_F(RmStartJobStepTest, EntryWithoutTaskListAddsOnlyTheMachine) {
  request(Step::PARALLEL, 2);
  // The entry claims 2 tasks but lists none. The machine is still attached and has a usage record,
  // which stays empty, and no task ids are made up from the count.
  ASSERT_EQ(assign(placement::build({{"bare", 2, {}}})), 0);
  Node* n = step->getNode(0);
  EXPECT_EQ(n->machineCount(), 1);
  EXPECT_EQ(n->getAnyNonMasterTask()->taskIds().size(), 0);
  ASSERT_NE(n->machineUsage("bare"), nullptr);
  EXPECT_EQ(n->machineUsage("bare")->cpuUsages().size(), 0);
}

TEST_F(RmStartJobStepTest, UnmatchedEntryGrowsANodeAndAFirstNodeGetsAMasterTask) {
  // There is no request here, so the step starts without nodes and the entry has nothing to match.
  // Its 3 tasks become a new node's first task, and the master task follows as the second.
  step->mode(Step::PARALLEL);
  ASSERT_EQ(assign(placement::build({{"g1", 3, {{7, {}}, {8, {}}, {9, {}}}}})), 0);
  ASSERT_EQ(step->nodeCount(), 1);
  Node* n = step->getNode(0);
  ASSERT_EQ(n->taskCount(), 2);
  EXPECT_EQ(n->task(0)->numTasks(), 3);
  EXPECT_EQ(n->task(0)->taskIds().size(), 3);
  EXPECT_TRUE(n->task(1)->isMaster());
  EXPECT_EQ(n->task(1)->numTasks(), 1);
  // The master task counts too: 3 instances from the entry plus 1 master make 4.
  EXPECT_EQ(step->taskInstanceCount(), 4);
}

TEST_F(RmStartJobStepTest, SerialUsesTheFirstEntryAndItsFirstTaskOnly) {
  request(Step::SERIAL, 1);
  ASSERT_EQ(assign(placement::build({{"s1", 2, {{0, {4, 5}}, {1, {6}}}}, {"s2", 1, {{2, {7}}}}},
                                    {placement::network(1, CVR_US_MODE, CVR_SWITCH_NETWORK)})),
            0);
  // Unlike the parallel case, the requested node is not reused: the placed one is added behind it,
  // at index 1.
  ASSERT_EQ(step->nodeCount(), 2);
  Node* n = step->getNode(1);
  EXPECT_TRUE(n->task(0)->isMaster());
  EXPECT_EQ(n->machineCount(), 1);
  EXPECT_EQ(step->machineCount(), 1);
  EXPECT_NE(step->machineStatus("s1"), nullptr);
  NodeMachineUsage* u = n->machineUsage("s1");
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->cpuUsages().size(), 1);
  EXPECT_EQ(cpus_of(u->cpuUsages()[0]), "4,5");
  // The placement did carry a network entry, but a serial step takes none.
  EXPECT_EQ(step->networkUsageCount(), 0);
}

TEST_F(RmStartJobStepTest, SerialPlacementWithoutMachinesIsRefusedAndChangesNothing) {
  request(Step::SERIAL, 1);
  EXPECT_EQ(assign(placement::build({})), -1);
  // The one node is the requested one. The saved count of 0 shows that the refusal comes before
  // the request is set aside, whereas a successful parallel assignment leaves it at 1.
  EXPECT_EQ(step->nodeCount(), 1);
  EXPECT_EQ(step->machineCount(), 0);
  EXPECT_EQ(step->savedNodeCount(), 0);
}

TEST_F(RmStartJobStepTest, NetworkUsagesFollowModeAndType) {
  // Only the US row gets a window. The last row uses a mode and a type outside the named constants
  // and falls back to IP on Ethernet, with the same result as the row before it.
  struct Case {
    int mode, type;
    CvNetworkUsage::subsystem_t subsystem;
    int windows;
    CvNetworkUsage::_Network_Type network_type;
  } cases[] = {
      {CVR_US_MODE, CVR_SWITCH_NETWORK, CvNetworkUsage::US, 1, CvNetworkUsage::SWITCH_NETWORK},
      {CVR_IP_MODE, CVR_MULTILINK_NETWORK, CvNetworkUsage::IP, 0, CvNetworkUsage::MULTILINK_NETWORK},
      {CVR_IP_MODE, CVR_ETHERNET_NETWORK, CvNetworkUsage::IP, 0, CvNetworkUsage::ETHERNET_NETWORK},
      {7, 5, CvNetworkUsage::IP, 0, CvNetworkUsage::ETHERNET_NETWORK},
  };
  // Serves as context id and as offset of the network id, so the rows differ: the third has
  // context id 2 and network id 0xfeed + 2.
  int position = 0;
  for (const Case& c : cases) {
    cvr_network_usage in = placement::network(0xfeedull + position, c.mode, c.type, "MPI");
    CvNetworkUsage* u = RmStartJobStepInboundTransaction::makeNetworkUsage(in, position);
    EXPECT_EQ(u->subsystem(), c.subsystem) << position;
    EXPECT_EQ(u->windows(), c.windows) << position;
    EXPECT_EQ(u->getNetworkType(), c.network_type) << position;
    EXPECT_EQ(u->getNetworkId(), 0xfeedull + position);
    EXPECT_EQ(u->getInstances(), 2);
    EXPECT_EQ(u->getAdapterMemory(), 0) << "the entry's adapter memory is not used";
    EXPECT_EQ(u->getProtocols(), string("MPI"));
    EXPECT_EQ(u->getContextId(), position);
    EXPECT_EQ(u->collectiveGroups(), 3);
    EXPECT_EQ(u->immediateSendBuffers(), 5);
    // The protocol string of the built entry is released with free, the usage made from it with
    // delete; both belong to the caller here.
    free(in.protocol);
    delete u;
    ++position;
  }
  request(Step::MPICH, 1);
  ASSERT_EQ(assign(placement::build({{"m1", 1, {}}}, {placement::network(1, CVR_US_MODE, 0),
                                                      placement::network(2, CVR_IP_MODE, 0)})),
            0);
  ASSERT_EQ(step->networkUsageCount(), 2);
  ContextList<CvNetworkUsage>::cursor_t c = nullptr;
  // A count of 1 means that the step's list is the sole holder of the usage.
  EXPECT_EQ(step->nextNetworkUsage(c)->display_ref(), 1);
}

TEST_F(RmStartJobStepTest, OnlyClusterDaemonsAndAdministratorsMaySend) {
  Vector<string> admins(0, 5);
  admins.insert(string("boss"));
  CvUserCommand::setAdministrators(admins);
  // The value in refused is the filter's own result: 0 lets the request in, 1 turns it away. The
  // unauthenticated row claims to be a cluster daemon and root, so neither claim helps without
  // authentication.
  struct Case {
    const char* what;
    bool has_peer, authenticated, cluster_daemon;
    const char* user;
    int refused;
  } cases[] = {
      {"no identity", false, false, false, "", 1},     {"unauthenticated", true, false, true, "root", 1},
      {"cluster daemon", true, true, true, "root", 0}, {"administrator", true, true, false, "boss", 0},
      {"other user", true, true, false, "alice", 1},   {"user without name", true, true, false, "", 1},
  };
  for (const Case& c : cases) {
    // Declared before the transaction, which is given its address, so that it is destroyed after
    // it.
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.cluster_daemon;
    id.user = c.user;
    RmStartJobStepInboundTransaction tx;
    if (c.has_peer) tx.setPeerIdentity(&id);
    EXPECT_EQ(tx.commandFilter(), c.refused) << c.what;
  }
  // The list is static and would otherwise leave "boss" an administrator for later tests.
  CvUserCommand::setAdministrators(Vector<string>(0, 5));
}

// Runs the request record body through the handler; the answer, or -100
// when none was written.
int run(const std::string& body) {
  // Record mark in front of the body: the top bit flags the last fragment, the other bits hold the
  // length. A body of 12 bytes gives 0x8000000c.
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string request = wire_bytes::ints({static_cast<int>(mark)}) + body;
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  RmStartJobStepInboundTransaction tx;
  tx.setStream(&s);
  tx.do_command();
  // Request and answer share one buffer, the answer being appended, so whatever lies beyond the
  // request's length was written by the handler.
  if (fd->bytes().size() <= request.size()) return -100;
  CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
  in.decode();
  int answer = -100;
  return in.route(answer) ? answer : -100;
}

// Encodes the parameters without a record mark, which run() adds. The placement is a single
// machine without tasks, enough for requests that are refused before it is used.
std::string request_for(const char* sid) {
  RmStartJobStepParms p;
  p.stepId(string(sid));
  cvr_job_step_resouce r = placement::build({{"r1", 1, {}}});
  p.setResource(r);
  return wire_bytes::encode_record([&](CvStream& s) { return s.route(static_cast<Element&>(p)); });
}

TEST_F(RmStartJobStepTest, RequestIsAnsweredByTheStepItNames) {
  // The handler finds the step by name through the daemon, so the job has to be filed first.
  ASSERT_EQ(d->insertJob(job, 0), 0);
  step->state(Step::STATE_RUNNING);
  EXPECT_EQ(run(request_for("host.9.0")), -2) << "unknown step";
  EXPECT_EQ(run(request_for("host.7.0")), -3) << "step not idle";
  EXPECT_EQ(step->nodeCount(), 0) << "a refused request changes nothing";
  std::string body = request_for("host.7.0");
  // The mark is computed from the shortened body, so the record itself is complete and it is the
  // parameters that end too early.
  EXPECT_EQ(run(body.substr(0, body.size() / 2)), -100) << "unreadable parameters get no answer";

  Machine* own = Machine::get_machine(local_host_name().c_str());
  auto* cm = dynamic_cast<CvMachine*>(own);
  ASSERT_NE(cm, nullptr);
  cm->set_int(CV_VarScheddFenced, 1);
  // The step is still running, which alone would give -3; the answer -5 shows that the fence is
  // looked at before the step's state.
  EXPECT_EQ(run(request_for("host.7.0")), -5) << "fenced";
  cm->set_int(CV_VarScheddFenced, 0);
  // Gives back the reference that get_machine took.
  own->rel_ref("test");
}

}  // namespace
