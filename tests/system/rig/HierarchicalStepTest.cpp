// A step of four nodes on four rig hosts, run as a real multi-node step:
// the start order travels the node tree (the default fan-out, 2: two top
// nodes with one child each), every node starts a starter, the nodes' READY climbs the
// tree and reaches the scheduling daemon only from the top nodes, after
// which the master task is started; a cancel's REMOVED and the usages climb
// the same way and the history holds the usage of every node; a leaf host
// killed outright is told down by the central manager, the step is vacated
// and waits; a child's report with another dispatch time is refused by its
// parent. As root, where the machine can make namespaces (the tests skip
// otherwise). Each failure comes with every host's logs.
//
// The two state enumerations share their names: the texts below are the
// node's (Status) state names as the daemons log them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/AttributedSet.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "tests/system/rig/RigSteps.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"

namespace {

// The execution daemons' hierarchical status wait (seconds), small so that
// a node whose child died sends soon.
constexpr int kStatusWait = 5;
// Bounds of the waits, in milliseconds, besides RigSteps::kStartMs (a start
// order's way down the tree and the first reports): one roll-up or removal;
// the central manager's notice of a host that stopped reporting (the
// resource manager's machine update interval is 5 seconds, the records come
// every second).
constexpr int kClimbMs = 60000;
constexpr int kDownMs = 90000;
constexpr int kStartdPort = 9611;
constexpr int kHierarchicalStatusCmd = 158;

// The job: four nodes; its master task says where it runs, uses at least
// 1.5 seconds of user CPU time (as the kernel counts it for the shell
// itself), says so in the file "burnt", and then waits (at most two
// minutes) for the file "go" in the shared home directory.
std::string parallel_job() {
  return "#!/bin/sh\n"
         "#CORVA job_name = par\n"
         "#CORVA job_type = parallel\n"
         "#CORVA node = 4\n"
         "#CORVA output = par.out\n"
         "#CORVA error = par.err\n"
         "#CORVA step\n"
         "echo \"master ran on $(hostname) as $(id -un)\"\n"
         "while :; do\n"
         "  read -r s < /proc/$$/stat\n"
         "  set -- ${s##*) }\n"
         "  [ \"${12}\" -ge 150 ] && break\n"
         "  j=0; while [ $j -lt 20000 ]; do j=$((j + 1)); done\n"
         "done\n"
         "echo burnt > burnt\n"
         "i=0\n"
         "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n";
}

// Where each node sits in the step's tree, as its execution daemon logged
// it when the start order came.
struct Place {
  int level = -1;
  std::string parent;
  int children = -1;
};

class FourNodeStep : public RigSteps {
 protected:
  // Extra configuration lines of a test.
  virtual std::vector<std::string> extraConfig() const { return {}; }
  // The execution daemons' hierarchical status wait, in seconds.
  virtual int statusWait() const { return kStatusWait; }

  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 4;
    // host1 manages and takes the job; every host runs a node.
    o.roles = {{"host1", "cm,rm,schedd,startd"}, {"host2", "startd"}, {"host3", "startd"}, {"host4", "startd"}};
    o.config = {"STARTD_DEBUG = D_HIERARCHICAL D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE",
                "SCHEDD_DEBUG = D_HIERARCHICAL D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE",
                "STARTER_DEBUG = D_TRANSACTION D_FULLDEBUG",
                "HIERARCHICAL_STATUS_WAIT = " + std::to_string(statusWait())};
    for (const std::string& line : extraConfig()) o.config.push_back(line);
    o.wait_seconds = 90;
    return o;
  }

  // Submits the four-node job and waits until every node took its start
  // order: the step id, "" after a failure.
  std::string submitAndSpread() { return RigSteps::submitAndSpread("par.cmd", parallel_job(), hosts()); }

  // Every node's place; two top nodes (level 0, one child each) and two
  // nodes below them (level 1, no child), each below a top node.
  std::map<std::string, Place> tree() const {
    std::map<std::string, Place> out;
    for (const std::string& h : hosts()) {
      std::string t = text(h, "startd");
      Place p;
      std::string level = between(t, "My current level in Hierarchical Tree is (", ").");
      if (!level.empty()) p.level = atoi(level.c_str());
      p.parent = between(t, "The Step is received from node (", ") Hierarchically.");
      std::string children = between(t, "The Job is sent to  (", ") children  Hierarchically.");
      if (!children.empty()) p.children = atoi(children.c_str());
      out[h] = p;
    }
    return out;
  }
  static std::vector<std::string> at_level(const std::map<std::string, Place>& t, int level) {
    std::vector<std::string> out;
    for (const auto& [h, p] : t)
      if (p.level == level) out.push_back(h);
    return out;
  }
  static std::string shape(const std::map<std::string, Place>& t) {
    std::string s;
    for (const auto& [h, p] : t)
      s += h + ": level " + std::to_string(p.level) + ", parent " + p.parent + ", children " +
           std::to_string(p.children) + "\n";
    return s;
  }
  void expectTreeShape(const std::map<std::string, Place>& t) {
    std::vector<std::string> top = at_level(t, 0), below = at_level(t, 1);
    ASSERT_EQ(top.size(), 2u) << shape(t);
    ASSERT_EQ(below.size(), 2u) << shape(t);
    std::set<std::string> parents;
    for (const std::string& h : below) {
      EXPECT_EQ(t.at(h).children, 0) << h << "\n" << shape(t);
      ASSERT_EQ(t.count(t.at(h).parent), 1u) << h << "'s parent\n" << shape(t);
      EXPECT_EQ(t.at(t.at(h).parent).level, 0) << h << "'s parent\n" << shape(t);
      parents.insert(t.at(h).parent);
    }
    EXPECT_EQ(parents.size(), 2u) << "each top node has one child\n" << shape(t);
    for (const std::string& h : top) EXPECT_EQ(t.at(h).children, 1) << h << "\n" << shape(t);
  }

  // Waits until the scheduling daemon took `state` for every host in
  // `from` (a hierarchical report's pair each).
  bool scheddTookFromTree(const std::string& sid, const char* state, const std::vector<std::string>& from,
                          int ms, size_t after = 0) {
    return eventually(
        [&] {
          std::string t = schedd_log();
          for (const std::string& h : from)
            if (t.find("H_STATUS_UPDATE: Step " + sid + " receiving status " + state + " from Startd on machine " +
                           h + ".",
                       after) == std::string::npos)
              return false;
          return true;
        },
        ms);
  }

  // The node status reports (63) the scheduling daemon took for the step
  // from the host.
  std::vector<std::string> directReports(const std::string& sid, const std::string& host) {
    return lines_with(schedd_log(), {"@@@ JobStatusCmd received(", "for step(" + sid + ") from startd(" + host + ")"});
  }
  // The hierarchical reports (158) the scheduling daemon took for the
  // step, by sender.
  std::map<std::string, int> treeReportSenders(const std::string& sid) {
    std::map<std::string, int> out;
    for (const std::string& line :
         lines_with(schedd_log(), {"H_STATUS_UPDATE: Received step id " + sid + " (dispatched at"})) {
      size_t at = line.find("from Startd on ");
      if (at == std::string::npos) continue;
      std::string who = line.substr(at + 15);
      while (!who.empty() && (who.back() == '.' || who.back() == ' ')) who.pop_back();
      ++out[who];
    }
    return out;
  }

  // Waits until the master task has used its CPU time; the host it ran on.
  std::string masterHost() {
    std::string out;
    EXPECT_TRUE(eventually(
        [&] {
          out = read_file(rig.home() + "/par.out");
          return out.find('\n') != std::string::npos && access((rig.home() + "/burnt").c_str(), F_OK) == 0;
        },
        kClimbMs))
        << "the master task did not run (par.out: " << out << ")";
    std::istringstream w(out);
    std::string master, ran, on, host, as, user;
    w >> master >> ran >> on >> host >> as >> user;
    EXPECT_EQ(user, rig.owner()) << out;
    EXPECT_EQ(lines_with(out, {"master ran on"}).size(), 1u) << "one master task\n" << out;
    return host;
  }

  // The job owner's processes on the machine (every rig host shares the
  // machine's process ids).
  std::vector<pid_t> ownerProcesses() const {
    std::vector<pid_t> out;
    uid_t uid = rig.owner_uid();
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        struct stat st;
        if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) == 0 && st.st_uid == uid) out.push_back(pid);
      }
      closedir(d);
    }
    return out;
  }

  // The user seconds each machine's final status holds in the step's
  // history record (host1's scheduling daemon's history file); empty while
  // the record is not there.
  std::map<std::string, long> historyUsage(const std::string& sid) {
    std::map<std::string, long> out;
    // A record's machine lists are read into the machines this process
    // knows.
    for (const std::string& h : hosts())
      if (Machine* m = Machine::get_machine(h.c_str())) m->rel_ref("historyUsage");
    FileDesc* fd = FileDesc::open(rig.host_file("host1", "spool/history").c_str(), O_RDONLY);
    if (!fd) return out;
    CvStream s(fd);
    while (Job* j = JobHistoryFile::readRecord(s)) {
      Job::cursor_t c = nullptr;
      for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) {
        if (sid != st->id().c_str()) continue;
        MachineAttrSet<Status>::cursor_t mc = nullptr;
        for (CvMachine* m = st->getFirstMachine(mc); m; m = st->getNextMachine(mc))
          if (Status* ms = st->machines().attributeAt(mc)) out[m->name()] = ms->stepUsage()._ru.ru_utime_sec;
      }
      release_element(j);
    }
    return out;
  }
};

// ---------------------------------------------------------------- the start

TEST_F(FourNodeStep, ReadyClimbsTheTreeAndOnlyTheTopNodesReportItThenTheMasterTaskRuns) {
  std::string sid = submitAndSpread();
  ASSERT_FALSE(sid.empty());
  std::map<std::string, Place> t = tree();
  ASSERT_NO_FATAL_FAILURE(expectTreeShape(t));
  std::string missing;
  EXPECT_TRUE(allHave(hosts(), "startd", "JOB_START: Step " + sid + ": Starting. Starter process id = ", kStartMs,
                      missing))
      << "no starter on" << missing;
  // Each node's own starter took the step and made it ready.
  for (const std::string& h : hosts())
    EXPECT_TRUE(eventually(
        [&] {
          return starter_text(h).find(sid + " Step status changed from PENDING to READY.") != std::string::npos;
        },
        kStartMs))
        << "the starter on " << h << " did not make " << sid << " ready";

  // Every node's READY reaches the scheduling daemon, each top node's
  // after it heard from its own starter and from its child.
  ASSERT_TRUE(scheddTookFromTree(sid, "READY", hosts(), kStartMs)) << "READY did not reach the schedd for every node";
  // Which of its own starter and its child comes last decides the text.
  for (const std::string& h : at_level(t, 0)) {
    EXPECT_TRUE(eventually(
        [&] {
          std::string log = text(h, "startd");
          return log.find("H_STATUS_UPDATE: Status update received from local node and from all children for step " +
                          sid + ".") != std::string::npos ||
                 log.find("H_STATUS_RECEIVE: Received status updates from all children. Disabling pending "
                          "transaction timer.") != std::string::npos;
        },
        kClimbMs))
        << h;
  }
  // Only as the top nodes' reports: no node reported READY itself, and a
  // node below the top reported nothing itself at all.
  EXPECT_TRUE(lines_with(schedd_log(), {"@@@ JobStatusCmd received(READY) for step(" + sid + ")"}).empty());
  for (const std::string& h : at_level(t, 1)) EXPECT_TRUE(directReports(sid, h).empty()) << h;
  std::map<std::string, int> senders = treeReportSenders(sid);
  for (const auto& [who, n] : senders) EXPECT_EQ(t.count(who) ? t.at(who).level : -1, 0) << who << " sent " << n;

  // Then the master task is started on the step's first machine.
  ASSERT_TRUE(has("host1", "schedd", "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ", kClimbMs));
  std::string to = between(schedd_log(), "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ", ".");
  EXPECT_EQ(masterHost(), to);

  // Its end ends the step.
  write_file(rig.home() + "/go", "");
  EXPECT_TRUE(has("host1", "negotiator", "Notice 10 for step " + sid + " ", kClimbMs)) << sid << " did not end";
  for (const std::string& h : at_level(t, 1)) EXPECT_TRUE(directReports(sid, h).empty()) << h;
}

// ---------------------------------------------------------------- the end

// A wait far longer than the bound below: a node that waited for it would
// hold the step's end past the bound.
class FourNodeStepWithLongWait : public FourNodeStep {
 protected:
  int statusWait() const override { return 600; }
};

// At the normal end the nodes just below the top send their COMPLETED to the
// scheduling daemon themselves; the top node that is not the master task's
// gets the complete order, and its own COMPLETED goes at once, not after
// the wait for a child that never reports to it.
TEST_F(FourNodeStepWithLongWait, TheStepEndsWithoutANodeWaitingForItsChildren) {
  std::string sid = submitAndSpread();
  ASSERT_FALSE(sid.empty());
  std::map<std::string, Place> t = tree();
  ASSERT_NO_FATAL_FAILURE(expectTreeShape(t));
  ASSERT_TRUE(scheddTookFromTree(sid, "READY", hosts(), kStartMs)) << "READY did not reach the schedd for every node";
  ASSERT_TRUE(has("host1", "schedd", "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ", kClimbMs));
  ASSERT_FALSE(masterHost().empty());
  std::map<std::string, size_t> before;
  for (const std::string& h : hosts()) before[h] = text(h, "startd").size();
  write_file(rig.home() + "/go", "");
  if (!has("host1", "negotiator", "Notice 10 for step " + sid + " ", 120000)) {
    std::string waiting;
    for (const std::string& h : at_level(t, 0))
      if (text(h, "startd").find("children reported. Not forwarding hierarchical status now", before[h]) !=
          std::string::npos)
        waiting += " " + h;
    ADD_FAILURE() << sid << " did not end; top nodes waiting for their children:" << waiting;
  }
}

// ---------------------------------------------------------------- the cancel

// false: ACCT = A_ON; true: detailed accounting as well, with the usage
// collected every two seconds.
class CancelledFourNodeStep : public FourNodeStep, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> extraConfig() const override {
    if (!GetParam()) return {"ACCT = A_ON"};
    return {"ACCT = A_ON A_DETAIL", "JOB_ACCT_Q_POLICY = 2"};
  }
};

TEST_P(CancelledFourNodeStep, RemovedAndTheUsagesClimbTheTreeAndTheHistoryHoldsEveryNodesUsage) {
  bool detail = GetParam();
  std::string sid = submitAndSpread();
  ASSERT_FALSE(sid.empty());
  std::map<std::string, Place> t = tree();
  ASSERT_NO_FATAL_FAILURE(expectTreeShape(t));
  // The nodes are ready; the master task runs on one of them.
  ASSERT_TRUE(scheddTookFromTree(sid, "READY", hosts(), kStartMs)) << "READY did not reach the schedd for every node";
  ASSERT_TRUE(has("host1", "schedd", "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ", kClimbMs));
  std::string master = masterHost();
  ASSERT_FALSE(master.empty());

  if (detail) {
    // The periodic usage of a node below the top goes to its parent, and
    // its parent's to the scheduling daemon in one message.
    for (const std::string& h : at_level(t, 1))
      ASSERT_TRUE(has(h, "startd", "H_ACCT_SEND: Sending accounting update to parent startd at (" + t.at(h).parent + ")",
                      kClimbMs))
          << h;
    for (const std::string& h : at_level(t, 0))
      ASSERT_TRUE(has("host1", "schedd", "@@@ HierarchicalAcctCmd stepid " + sid + " from " + h, kClimbMs)) << h;
  }

  std::map<std::string, size_t> before;
  for (const std::string& h : hosts()) before[h] = text(h, "startd").size();
  size_t schedd_before = schedd_log().size();
  std::string printed;
  ASSERT_EQ(rig.exec("host1", {CVR_CVJOBCTL_BIN, "cancel", sid}, printed, true), 0) << printed;

  // REMOVED climbs: each node below the top sends it to its parent, the
  // top nodes to the scheduling daemon, which takes it for every node.
  for (const std::string& h : at_level(t, 1))
    ASSERT_TRUE(has(h, "startd", "H_STATUS_SEND: Status update to parent Startd at (" + t.at(h).parent + ").", kClimbMs,
                    before[h]))
        << h;
  ASSERT_TRUE(scheddTookFromTree(sid, "REMOVED", hosts(), kClimbMs, schedd_before));
  ASSERT_TRUE(has("host1", "negotiator", "Notice 8 for step " + sid + " ", kClimbMs)) << sid << " was not removed";

  // The history's usage is the nodes' together: the master task's CPU time
  // on its host, every node listed.
  std::map<std::string, long> usage;
  ASSERT_TRUE(eventually(
      [&] {
        usage = historyUsage(sid);
        return usage.size() == 4;
      },
      kClimbMs))
      << "no history record of " << sid << " with four machines (" << usage.size() << ")";
  long total = 0;
  for (const auto& [h, u] : usage) total += u;
  EXPECT_GE(usage[master], 1) << master;
  EXPECT_GE(total, 1);

  // No node below the top reported to the scheduling daemon itself: neither
  // a status nor, with detailed accounting, a usage.
  for (const std::string& h : at_level(t, 1)) {
    EXPECT_TRUE(directReports(sid, h).empty()) << h;
    for (const std::string& line :
         lines_with(schedd_log(), {"ACCT_UPDATE: Step " + sid + " received usage from Startd for " + h + "."}))
      EXPECT_NE(line.find("H_ACCT_UPDATE"), std::string::npos) << h << " sent its usage itself: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Accounting, CancelledFourNodeStep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Detail" : "On"; });

// ---------------------------------------------------------------- a dead leaf

class FourNodeStepWithMonitor : public FourNodeStep {
 protected:
  // The resource manager tells a host down after five silent seconds.
  std::vector<std::string> extraConfig() const override { return {"MACHINE_UPDATE_INTERVAL = 5"}; }
};

TEST_F(FourNodeStepWithMonitor, ALeafHostKilledOutrightIsToldDownTheStepIsVacatedAndWaits) {
  std::string sid = submitAndSpread();
  ASSERT_FALSE(sid.empty());
  std::map<std::string, Place> t = tree();
  ASSERT_NO_FATAL_FAILURE(expectTreeShape(t));
  ASSERT_TRUE(scheddTookFromTree(sid, "READY", hosts(), kStartMs)) << "READY did not reach the schedd for every node";
  ASSERT_TRUE(has("host1", "schedd", "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ", kClimbMs));
  ASSERT_FALSE(masterHost().empty());

  // A leaf that runs no manager.
  std::string leaf;
  for (const std::string& h : at_level(t, 1))
    if (h != "host1") leaf = h;
  ASSERT_FALSE(leaf.empty()) << shape(t);
  std::string parent = t.at(leaf).parent;
  std::map<std::string, size_t> before;
  for (const std::string& h : hosts()) before[h] = text(h, "startd").size();
  size_t schedd_before = schedd_log().size();
  for (const char* program : {"master", "startd", "starter"})
    EXPECT_GT(rig.kill_program(leaf, program, "KILL"), 0) << program << " on " << leaf;

  // The central manager tells the scheduling daemon, which marks the
  // machine down and vacates the step on the others.
  ASSERT_TRUE(has("host1", "negotiator", "MACH_FAILURE: Machine " + leaf + " of step " + sid + " stopped reporting",
                  kDownMs));
  ASSERT_TRUE(has("host1", "schedd", "MACH_FAILURE: Received 1 failed machines: " + leaf, kDownMs, schedd_before));
  ASSERT_TRUE(has("host1", "schedd", "Step " + sid + " queueing vacate order to", kClimbMs, schedd_before));
  // The dead node's parent does not wait for it longer than its wait.
  EXPECT_TRUE(has(parent, "startd", "H_STATUS_SEND: Status update to schedd", (kStatusWait + 30) * 1000,
                  before[parent]))
      << parent << " did not send its subtree's VACATED";
  std::vector<std::string> live;
  for (const std::string& h : hosts())
    if (h != leaf) live.push_back(h);
  ASSERT_TRUE(scheddTookFromTree(sid, "VACATED", live, kClimbMs, schedd_before));

  // The step waits: three machines are not enough for it.
  std::string listing;
  EXPECT_TRUE(eventually(
      [&] {
        listing = longListing(sid);
        return listing.find("Status: Idle") != std::string::npos;
      },
      kClimbMs))
      << listing;
  // Nothing of the owner runs on any host.
  std::vector<pid_t> left;
  EXPECT_TRUE(eventually(
      [&] {
        left = ownerProcesses();
        return left.empty();
      },
      kClimbMs))
      << left.size() << " process(es) of the job owner left, the first " << (left.empty() ? 0 : left[0]);
}

// ---------------------------------------------------------------- bad input

// Sends, from host's network (as its execution daemon would, with the
// rig's credentials), a 158 report for the step to the execution daemon at
// address: one pair (host, READY) with the given dispatch time. Runs in a
// child process of its own (the namespace is entered there); answers the
// answer read, -100 when none came, -101 when the report could not be
// sent, -102 when the child did not end in time.
int report_from(const Rig& rig, const std::string& host, const std::string& address, const std::string& sid,
                int dispatch) {
  fflush(nullptr);
  ScopedChild child(fork());
  if (child.get() < 0) return -101;
  if (child.get() == 0) {
    int code = 101;
    int ns = open((rig.dir() + "/ns/" + host + ".net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) {
      Thread::initialize();
      PeerIdentity::setMungeSocket((rig.dir() + "/munge/socket").c_str());
      auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
      if (sock->connect(address.c_str(), kStartdPort, 10000) == 0) {
        sock->setTimeouts(20000, 20000);
        CvStream s(sock);
        s.encode();
        int version = 0;
        string id(sid.c_str());
        AttributedSetX<CvMachine, Status> list;
        auto* self = dynamic_cast<CvMachine*>(Machine::get_machine(host.c_str()));
        bool sent = false;
        if (self && writePreamble(s, CV_PROTOCOL_VERSION, host.c_str())) {
          s.decode();
          if (s.route(version) && s.skiprecord()) {
            AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
            list.insert_last(*self, c);
            if (Status* entry = list.attribute(*self, c)) entry->state(Status::STATE_READY);
            int command = kHierarchicalStatusCmd;
            s.encode();
            sent = s.route(command) && s.route(id) && s.route(dispatch) && list.routeFastPath(s) &&
                   s.endofrecord(1);
          }
        }
        code = sent ? 100 : 101;
        int answer = 0;
        s.decode();
        if (sent && s.route(answer)) code = answer + 10;
      } else {
        delete sock;
      }
    }
    _exit(code);
  }
  int code = child_exit_code(child.get(), 60000);
  if (code < 0) return -102;  // the child is killed and reaped with its holder
  child.release();
  return code >= 100 ? -code : code - 10;
}

TEST_F(FourNodeStep, AChildsReportWithAnotherDispatchTimeIsRefusedByItsParent) {
  std::string sid = submitAndSpread();
  ASSERT_FALSE(sid.empty());
  std::map<std::string, Place> t = tree();
  ASSERT_NO_FATAL_FAILURE(expectTreeShape(t));
  std::string child = at_level(t, 1)[0];
  std::string parent = t.at(child).parent;
  std::string address;
  for (const Rig::Host& h : rig.hosts())
    if (h.name == parent) address = h.address;
  ASSERT_FALSE(address.empty()) << parent;
  size_t before = text(parent, "startd").size();
  // A dispatch time in 1970: never the step's.
  EXPECT_EQ(report_from(rig, child, address, sid, 1), -1);
  EXPECT_TRUE(has(parent, "startd", "H_STATUS_RECEIVE: The transaction dispatch time (", kClimbMs, before));
  std::vector<std::string> refused = lines_with(text(parent, "startd").substr(before),
                                                {"H_STATUS_RECEIVE: The transaction dispatch time (",
                                                 "does not match the step dispatch time (", "for step " + sid + "."});
  EXPECT_EQ(refused.size(), 1u);
}

}  // namespace
