// The status roll-up's cycle on a node with two direct children: who
// counts and how often, failed children, the close after a time-out and the
// clean of a job command, and the job reference a cycle holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

// The cases drive a step from the test's one thread and reach the members
// its locks guard without taking them.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {
using namespace startd_unit;

const char* kStepId = "rollup.example.3.0";

// The references on the step's job, not counting the caller's probe.
int job_refs(StartdStep& s) {
  int n = s.job()->get_ref("test");
  s.job()->rel_ref("test");
  return n - 1;
}

// A report in the cycle as the roll-up counts it: the first one opens the
// cycle, each node counts once.
void report(StartdStep& s, const std::string& node) REQUIRES(s._childrenStatusLock) {
  if (s._hstate == Status::STATE_UNINITIALIZED) s.openHierarchicalCycle(Status::STATE_READY);
  string name(node.c_str());
  if (!s.newStatusUpdate(name)) return;
  ++s.reported_children;
  s.addReportedChild(name);
}

bool complete(StartdStep& s) REQUIRES(s._childrenStatusLock) { return s.reported_children == s._children; }

TEST(HierarchicalRollupTest, ACycleCountsEachNodeOnceAndStartsAfreshAfterEveryClose) {
  const std::string local = local_host_name().c_str();
  // One script per case: "-" closes the cycle (a time-out's send), "!x"
  // names child x failed; any other word is a report of that node. done
  // is whether the cycle is complete after each step of the script.
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<bool> done;
  } cases[] = {
      {"local and both children, in any order", {"c2", "local", "c1"}, {false, false, true}},
      {"a repeated report is not counted", {"local", "c1", "c1", "c2"}, {false, false, false, true}},
      {"a child failed before the cycle opens counts as reported", {"!c2", "local", "c1"}, {false, false, true}},
      {"a failed child that reports anyway counts once", {"!c2", "local", "c2", "c1"}, {false, false, false, true}},
      {"after a time-out with one child in, the next cycle waits for all three again",
       {"local", "c1", "-", "local", "c1", "c2"},
       {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep s(d, Status::STATE_RUNNING, kStepId);
    const int before = job_refs(*s);
    ChildrenStatusGuard childrenHold(*s, "test");
    s->_children = 2;
    s->all_children.insert(string(local.c_str()));
    s->all_children.insert(string("c1"));
    s->all_children.insert(string("c2"));
    for (size_t i = 0; i < c.script.size(); ++i) {
      const std::string& w = c.script[i];
      if (w == "-") {
        s->resetHierarchicalStatus();
        s->releaseHierarchicalCycle();
        EXPECT_EQ(s->reported_children, -1);
        EXPECT_EQ(s->reported_children_names.size(), 0);
        EXPECT_EQ(job_refs(*s), before) << "the closed cycle's reference is gone";
      } else if (w[0] == '!') {
        s->failed_children_names.insert(string(w.substr(1).c_str()));
      } else {
        report(*s, w == "local" ? local : w);
        EXPECT_EQ(job_refs(*s), before + 1) << "an open cycle holds one reference";
      }
      EXPECT_EQ(complete(*s), c.done[i]) << "after step " << i << " (" << w << ")";
    }
    s->cleanHierarchicalStatus();
    EXPECT_EQ(job_refs(*s), before);
  }
}

TEST(HierarchicalRollupTest, CleanClosesTheCycleAndForgetsFailedChildrenButKeepsThePairs) {
  TempDir dir;
  CvCluster* cluster = CvCluster::createNew();
  cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
  CvConfig::set_this_cluster(cluster);
  std::string path = dir.path() + "/job_status." + kStepId;
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  StatusFile file(StatusFile::by_path, string(path.c_str()));
  Startd d(1);
  TableStep s(d, Status::STATE_RUNNING, kStepId);
  const int before = job_refs(*s);
  ChildrenStatusGuard childrenHold(*s, "test");
  s->failed_children_names.insert(string("c1"));
  ASSERT_TRUE(s->openHierarchicalCycle(Status::STATE_COMPLETED));
  int record = 0;
  ASSERT_EQ(file.restore(StatusFile::HIERARCHICAL_STATUS, record), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(record, Status::STATE_COMPLETED) << "the open cycle is in the status file";
  EXPECT_EQ(s->reported_children, 0) << "the failed child is counted";
  AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
  s->children_status.insert_last(*test_machine("c2"), at);
  s->_expt_state = Status::STATE_COMPLETED;
  s->_send_status_hier = 1;

  s->cleanHierarchicalStatus();
  EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED);
  EXPECT_EQ(s->_expt_state, Status::STATE_UNINITIALIZED);
  EXPECT_EQ(s->_send_status_hier, 0);
  EXPECT_EQ(s->reported_children, -1);
  EXPECT_EQ(s->failed_children_names.size(), 0);
  EXPECT_EQ(s->children_status.size(), 1) << "the pairs wait for the next send";
  EXPECT_EQ(job_refs(*s), before);
  ASSERT_EQ(file.restore(StatusFile::HIERARCHICAL_STATUS, record), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(record, Status::STATE_UNINITIALIZED);
  // A second clean has no cycle to close and drops nothing.
  s->cleanHierarchicalStatus();
  EXPECT_EQ(job_refs(*s), before);
  s->children_status.clearList();
  childrenHold.release();
  CvConfig::set_this_cluster(nullptr);
}

TEST(HierarchicalRollupTest, OnlyTheDirectChildrenAreChildren) {
  Startd d(1);
  TableStep s(d, Status::STATE_RUNNING, kStepId);
  ChildrenStatusGuard childrenHold(*s, "test");
  Vector<string> names;
  for (const char* n : {"self", "c1", "c2", "grandchild"}) names.insert(string(n));
  s->allChildren(names);
  s->_children = 2;
  struct Case {
    const char* node;
    bool child;
  } cases[] = {{"c1", true}, {"c2", true}, {"self", false}, {"grandchild", false}, {"stranger", false}};
  for (const Case& c : cases) EXPECT_EQ(s->isDirectChild(string(c.node)), c.child) << c.node;
  EXPECT_EQ(s->all_children.size(), 4) << "looking past the list does not grow it";
}

// A re-collection on a node that has nobody below to ask: the caller passes
// the status on itself (0), and an open cycle is closed with its reference.
TEST(HierarchicalRollupTest, ARecollectionWithNobodyBelowLeavesTheStatusToTheCaller) {
  struct Case {
    const char* name;
    bool open;
  } cases[] = {{"no cycle open", false}, {"a leaf's open cycle", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep s(d, Status::STATE_RUNNING, kStepId);
    const int before = job_refs(*s);
    ChildrenStatusGuard childrenHold(*s, "test");
    s->all_children.insert(string(local_host_name().c_str()));
    s->failed_children_names.insert(string("c1"));
    if (c.open) s->openHierarchicalCycle(Status::STATE_READY);
    AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
    s->children_status.insert_last(*test_machine("c2"), at);

    EXPECT_EQ(s->reCollectHierStatus(), 0);
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED);
    EXPECT_EQ(s->reported_children, -1);
    EXPECT_EQ(job_refs(*s), before) << "no cycle keeps the job";
    EXPECT_EQ(s->children_status.size(), 1) << "the pairs wait for the next send";
    EXPECT_EQ(s->failed_children_names.size(), 1);
    s->children_status.clearList();
  }
}

}  // namespace
