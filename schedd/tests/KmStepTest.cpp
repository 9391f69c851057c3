// The daemon's step class on the wire, by the route-flag word of the
// stream: the spool keeps a scale-across step's clusters, the central
// manager's job list and a job query hear of the clusters that took part;
// and the machine list of a scale-across step made from its clusters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KmClusterAttribute.h"
#include "KmStep.h"
#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "tests/ScheddTestPeer.h"

namespace {

// Sends a KmStep through an in-memory stream and reads it back into a ReadingStep, which keeps
// four field ids for itself and leaves the others to KmStep::decode. Both streams get the same
// route flag, so a test sees which fields that flag lets through. The fixture registers two
// clusters, and addCluster picks one by index: 0 is east, 1 is west. placeNode adds the node
// behind the node and task counts. The last test uses no stream: it builds the machine list
// straight from the clusters' machines.
constexpr unsigned kSpool = 0x26000000;
constexpr unsigned kNegotiatorJobList = 0x23000019;
constexpr unsigned kJobQuery = 0x2100001f;

// A step that notes what the daemon's fields carried when it decodes.
class ReadingStep : public KmStep {
 public:
  // The four ids handled here are taken off the stream without reaching KmStep, so whatever the
  // base class restores by itself, such as step_clusters, came from some other field.
  int decode(CV_Specification id, CvStream& s) override {
    switch (id) {
      case CV_VarStepScaleAcrossClusterList: {
        ContextList<CvMCluster> l;
        l.donotLocate();
        int ok = s.route(static_cast<Element&>(l));
        ContextList<CvMCluster>::cursor_t c = nullptr;
        // next() moves the cursor c and answers null at the end, so an empty list adds no names.
        for (CvMCluster* m = l.next(c); m; m = l.next(c)) clusters.push_back(m->getMyName().c_str());
        return ok;
      }
      case CV_VarStepScaleAcrossClusterAttributes: {
        ContextList<KmClusterAttribute> l;
        l.donotLocate();
        int ok = s.route(static_cast<Element&>(l));
        // Set even for an empty list: 0 would mean that the field came with nothing in it, while
        // -1 means that it never came.
        attributes = l.size();
        return ok;
      }
      case CV_VarStepAssignedNodes:
      case CV_VarStepAssignedTasks: {
        Element* e = nullptr;
        // A failed read returns 0 before the result is stored, so nodes or tasks stays -1.
        if (!Element::route_decode(s, e)) return 0;
        int v = 0;
        // The number has to be read out before release_element gives the element up.
        take_int(e, v);
        release_element(e);
        (id == CV_VarStepAssignedNodes ? nodes : tasks) = v;
        return 1;
      }
      default:
        return KmStep::decode(id, s);
    }
  }
  std::vector<std::string> clusters;
  // -1 marks a field that was not decoded. The names in clusters have no such mark: an absent list
  // and an empty one look alike.
  int attributes = -1, nodes = -1, tasks = -1;
};

class KmStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A query command makes the attributes it receives through its factory.
    Context::register_context(CV_KmClusterAttributeType, KmClusterAttribute::createNew);
    local = new CvCluster;
    CvConfig::set_this_cluster(local);
    for (const char* n : {"east", "west"}) {
      auto* m = new CvMCluster;
      m->setMyName(n);
      m->get_ref("test");
      // Inserted in the same order as into known, so a cluster's index there is also the one
      // addCluster takes.
      local->getMClusterVector().insert(m);
      known.push_back(m);
    }
  }
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    // One release for each lookup made by machine(). A machine looked up twice, such as km-c2,
    // stands in held twice and is released twice.
    for (Machine* m : held) m->rel_ref("test");
    Machine::clearRegistry();
  }
  // The reference from the lookup belongs to the fixture until TearDown, so callers must not
  // release it. Callers dereference the result at once, which relies on the registry making a
  // CvMachine for the name.
  CvMachine* machine(const char* name) {
    Machine* m = Machine::get_machine(name);
    held.push_back(m);
    return dynamic_cast<CvMachine*>(m);
  }
  // Adds cluster i to the step; with a job map when mapped. The cluster
  // gives the named machines, each with a running status.
  KmClusterAttribute* addCluster(KmStep& s, int i, bool mapped, std::vector<const char*> machines = {}) {
    StepClusterSet::cursor_t c = nullptr;
    // insert_last leaves c on the new link, and that link is how the cluster's attribute is found
    // on the next line.
    s.getStepClusters().insert_last(*known[static_cast<size_t>(i)], c);
    KmClusterAttribute* a = s.getStepClusters().attribute(c);
    // Gives each cluster a state of its own, 3 for east and 4 for west, so a mix-up of attributes
    // between clusters would show after reading back.
    a->state = 3 + i;
    if (mapped) a->cluster_job_map = std::make_unique<std::string>("job map");
    for (const char* name : machines) {
      Status st;
      st.state(Status::STATE_RUNNING);
      UiLink<CvMachine>* at = nullptr;
      a->machines().insert_last(*machine(name), at);
      *a->machines().attribute(at) = st;
    }
    return a;
  }
  // One node with two machines, two and one tasks each, and a
  // non-master task of 4 instances per machine.
  void placeNode(KmStep& s) {
    auto* n = new Node;
    auto* t = new Task;
    t->numTasks(4);
    n->addTask(t);
    // The post-decrement gives km-n1 a count of 2 and km-n2 a count of 1. With 4 instances that
    // makes (2 + 1) * 4 = 12, whereas a total that ignored the counts would be 2 * 4 = 8.
    int count = 2;
    for (const char* name : {"km-n1", "km-n2"}) {
      n->addMachine(*machine(name));
      n->machineUsage(name)->count(count--);
    }
    s.addNode(n);
  }
  // Routes s under route and reads it back into got (a record of several
  // fragments: a machine is a large object).
  static bool roundTrip(KmStep& s, unsigned route, ReadingStep& got) {
    auto* buf = new BufferFileDesc;
    CvStream out(buf);
    out.encode();
    // Set before anything is routed, because the choice of fields depends on it. The reader below
    // needs the same value to expect the same fields.
    out.routeFlag(route);
    Element* e = &s;
    // The record must be ended before buf->bytes() is read, or its last part could still be
    // missing there.
    if (!out.route(e) || !out.endofrecord(1)) return false;
    CvStream in(new BufferFileDesc(buf->bytes()));
    in.decode();
    in.routeFlag(route);
    return in.route(static_cast<Element&>(got)) != 0;
  }

  CvCluster* local = nullptr;
  std::vector<CvMCluster*> known;
  std::vector<Machine*> held;
};

TEST_F(KmStepTest, TheSpoolKeepsTheClustersOfAScaleAcrossStepOnly) {
  struct Case {
    const char* what;
    bool scale_across;
    bool clusters;
    bool kept;
  };
  const Case cases[] = {
      {"a scale-across step with clusters", true, true, true},
      {"a scale-across step without clusters", true, false, false},
      {"an ordinary step", false, true, false},
  };
  for (const Case& c : cases) {
    KmStep sent;
    sent.id(string("host.9.0"));
    if (c.scale_across) sent.getStepVars().setFlag(STEPVARS_FLAG_SCALE_ACROSS);
    if (c.clusters) {
      // This cluster has no job map and is still expected back: the spool does not select by job
      // map, as the routes of the next test do.
      addCluster(sent, 0, false, {"km-a1", "km-a2"});
      addCluster(sent, 1, true);
    }
    ReadingStep got;
    ASSERT_TRUE(roundTrip(sent, kSpool, got)) << c.what;
    EXPECT_EQ(got.id(), sent.id()) << c.what;
    EXPECT_TRUE(got.clusters.empty()) << c.what << ": the central manager's fields stay out";
    // Compares the pointer itself: null means that decoding made no cluster set at all, not that
    // it made an empty one.
    ASSERT_EQ(got.step_clusters != nullptr, c.kept) << c.what;
    if (!c.kept) continue;
    UiLink<CvMCluster>* at = nullptr;
    std::vector<std::string> names;
    std::vector<int> states;
    for (CvMCluster* m = got.firstStepCluster(at); m; m = got.nextStepCluster(at)) {
      names.push_back(m->getMyName().c_str());
      KmClusterAttribute* a = got.clusterAttribute(at);
      ASSERT_NE(a, nullptr);
      states.push_back(a->state);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"east", "west"}));
    EXPECT_EQ(states, (std::vector<int>{3, 4}));
    // The loop left the cursor at the end. Starting again puts it on east, the cluster that was
    // given km-a1 and km-a2.
    at = nullptr;
    got.firstStepCluster(at);
    EXPECT_EQ(got.clusterAttribute(at)->machines().size(), 2) << "the machines the cluster gave";
  }
}

TEST_F(KmStepTest, TheCentralManagerAndQueriesHearOfTheClustersThatSentAJobMap) {
  struct Case {
    const char* what;
    unsigned route;
    bool mapped;
    std::vector<std::string> clusters;
    // -1 stands for a field that must not arrive, matching the starting values in ReadingStep.
    int attributes, nodes, tasks;
  };
  // The node's two machines carry 2 and 1 of its 4-instance task: 12 tasks.
  const Case cases[] = {
      {"the central manager's job list", kNegotiatorJobList, true, {"west"}, -1, 2, 12},
      {"a job query", kJobQuery, true, {"west"}, 1, -1, -1},
      {"the job list, no cluster sent a job map", kNegotiatorJobList, false, {}, -1, -1, -1},
      {"a query, no cluster sent a job map", kJobQuery, false, {}, -1, -1, -1},
      {"any other route", 0x2700001f, true, {}, -1, -1, -1},
  };
  for (const Case& c : cases) {
    KmStep sent;
    sent.id(string("host.9.1"));
    sent.getStepVars().setFlag(STEPVARS_FLAG_SCALE_ACROSS);
    // East never has a job map, so even the mapped cases hold one cluster that must be left out:
    // the expected list is west alone, not both.
    addCluster(sent, 0, false);
    addCluster(sent, 1, c.mapped);
    // The node is placed in all the cases. Where nodes and tasks are expected as -1, it is the
    // route or the lack of a job map that keeps them back, not a lack of machines.
    placeNode(sent);
    ReadingStep got;
    ASSERT_TRUE(roundTrip(sent, c.route, got)) << c.what;
    EXPECT_EQ(got.clusters, c.clusters) << c.what;
    EXPECT_EQ(got.attributes, c.attributes) << c.what;
    EXPECT_EQ(got.nodes, c.nodes) << c.what;
    EXPECT_EQ(got.tasks, c.tasks) << c.what;
    // The set that the spool restores must not come over these routes, even where the cluster
    // names do.
    EXPECT_EQ(got.step_clusters, nullptr) << c.what;
  }
}

TEST_F(KmStepTest, AScaleAcrossStepsMachinesAreThoseItsClustersGave) {
  for (bool scale_across : {true, false}) {
    KmStep s;
    if (scale_across) s.getStepVars().setFlag(STEPVARS_FLAG_SCALE_ACROSS);
    addCluster(s, 0, false, {"km-c1", "km-c2"});
    // km-c2 is given by both clusters. The list must hold it once, at the place where it first
    // appeared: km-c1, km-c2, km-c3.
    addCluster(s, 1, false, {"km-c2", "km-c3"});
    s.generateMachineList();
    std::vector<std::string> names;
    MachineAttrSet<Status>::cursor_t c = nullptr;
    // For the ordinary step this loop must not run at all, so the status checks inside apply to
    // the scale-across step.
    for (CvMachine* m = s.getFirstMachine(c); m; m = s.getNextMachine(c)) {
      names.push_back(m->name());
      Status* st = s.machineStatus(m->name());
      ASSERT_NE(st, nullptr) << m->name();
      EXPECT_EQ(st->state(), Status::STATE_RUNNING) << "the status the cluster gave";
    }
    if (scale_across)
      EXPECT_EQ(names, (std::vector<std::string>{"km-c1", "km-c2", "km-c3"})) << "each machine once";
    else
      EXPECT_TRUE(names.empty()) << "an ordinary step keeps its own machines";
  }
}

}  // namespace
