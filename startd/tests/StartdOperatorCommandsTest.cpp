// The execution daemon's operator and query commands: who may give the
// master's orders, the machine-wide state they leave, the class drains of
// the machine record, and the answers of the job and workload queries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DrainClassInboundTransaction.h"
#include "DrainInboundTransaction.h"
#include "QlmStatCommand.h"
#include "QueryJobInboundTransaction.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "StarterTable.h"
#include "api/common/QueryParms.h"
#include "config/CvConfig.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/PeerIdentity.h"
#include "sdo/CvType.h"
#include "sdo/Element.h"
#include "tests/StartdTestFixture.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {
using namespace startd_unit;

TEST(StartdOperatorCommandsTest, TheMastersOrdersAreTakenOnlyFromThisMachinesMaster) {
  struct Case {
    const char* what;
    bool authenticated;
    bool daemon;
    const char* address;
    const char* host;
    int shutting_down;
    int filtered;
  } cases[] = {
      {"the master over loopback", true, true, "127.0.0.1", "elsewhere", 0, 0},
      {"the master over the unix socket", true, true, "unix", "", 0, 0},
      {"the master while the daemon shuts down", true, true, "127.0.0.1", "", 1, 1},
      {"a user of the node", true, false, "127.0.0.1", "", 0, 1},
      {"a daemon of another machine", true, true, "10.1.2.3", "other.example", 0, 1},
      {"an unauthenticated peer", false, false, "127.0.0.1", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Startd d(1);
    d.shutting_down = c.shutting_down;
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.daemon;
    id.uid = c.daemon ? 0 : 1000;
    id.address = c.address;
    id.host = c.host;
    CaptureLog log(D_ALWAYS);
    DrainInboundTransaction drain;
    DrainClassInboundTransaction drain_class;
    for (InboundTransAction* t : std::vector<InboundTransAction*>{&drain, &drain_class}) {
      t->setPeerIdentity(&id);
      EXPECT_EQ(t->commandFilter(), c.filtered);
      t->setPeerIdentity(nullptr);
    }
    bool told = log.text().find("is not the master of this machine.") != std::string::npos;
    EXPECT_EQ(told, c.filtered && !c.shutting_down) << log.text();
  }
  DrainInboundTransaction nobody;
  EXPECT_EQ(nobody.commandFilter(), 1) << "a connection without an identity";
}

TEST(StartdOperatorCommandsTest, NodeOrdersLeaveTheStateWordAndItsName) {
  using Op = void (*)(StarterTable&);
  Op suspend = [](StarterTable& t) { t.suspend(); };
  Op resume = [](StarterTable& t) { t.resume(); };
  Op flush = [](StarterTable& t) { t.flush(); };
  Op drain = [](StarterTable& t) { t.drain(StarterTable::OTHERS); };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    int status;
    const char* name;  // getGlobalStateInfo from "Idle"
  } cases[] = {
      {"drained", {drain}, 0x200, "Drain"},
      {"drained twice", {drain, drain}, 0x200, "Drain"},
      {"flushed", {flush}, 0x100, "Flush"},
      {"suspended and flushed", {flush, suspend}, 0x500, "Suspend"},
      {"suspended and drained", {drain, suspend}, 0x600, "Suspend"},
      {"a drain resumed", {drain, resume}, 0, "Idle"},
      {"a suspended and drained node resumed", {drain, suspend, resume}, 0, "Idle"},
      {"resumed, then drained", {resume, drain}, 0x200, "Drain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Startd d(1);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    for (Op op : c.ops) op(d.Starters);
    EXPECT_EQ(d.Starters.globalStatus(), c.status);
    string name("Idle");
    d.Starters.getGlobalStateInfo(name);
    EXPECT_STREQ(name.c_str(), c.name);
    int drains = 0;
    for (Op op : c.ops) drains += op == drain;
    std::string text = log.text();
    EXPECT_EQ(text.find("Already drained. DRAIN command ignored.") != std::string::npos, drains > 1) << text;
  }
}

TEST(StartdOperatorCommandsTest, ClassDrainsTakeTheNamedKnownClassesOrAllOfThem) {
  CvConfig::initialize();
  for (const char* n : {"batch", "short", "long"}) CvConfig::add_stanza(n, CV_ClassType);
  auto list = [](std::vector<std::string> names) {
    Vector<string> v(0, 5);
    for (const std::string& n : names) v.insert(string(n.c_str()));
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::string> drain;
    std::vector<std::string> resume;
    std::vector<std::string> drained;  // of batch, short, long
  } cases[] = {
      {"named classes, an unknown one skipped", {"batch", "nosuch"}, {}, {"batch"}},
      {"allclasses first", {"allclasses"}, {}, {"batch", "short", "long"}},
      {"allclasses second is unknown", {"short", "allclasses"}, {}, {"short"}},
      {"all drained, one resumed", {"allclasses"}, {"long"}, {"batch", "short"}},
      {"all drained, all resumed", {"allclasses"}, {"allclasses"}, {}},
      {"an empty list", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartdMachine m("node.example");
    CaptureLog log(D_ALWAYS);
    m.drain_class(list(c.drain));
    if (!c.resume.empty()) m.resume_class(list(c.resume));
    std::vector<std::string> drained;
    for (const char* n : {"batch", "short", "long"})
      if (m.classDrained(string(n))) drained.push_back(n);
    EXPECT_EQ(drained, c.drained);
    EXPECT_NE(log.text().find("Got DRAIN_CLASS command."), std::string::npos);
    EXPECT_EQ(log.text().find("The max_starters  are") != std::string::npos, !c.drain.empty()) << log.text();
  }
  CvConfig::initialize();
}

// Sends a QueryParms with flag and list (step ids, or process ids for
// QUERY_PROCID) to the handler h on a stream pair.
template <class Handler>
void run_query(Handler& h, StreamPair& p, int flag, const std::vector<std::string>& list) {
  Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
  q->Flag = flag;
  for (const std::string& id : list)
    (flag == QUERY_PROCID ? q->ProcList : q->StepList).insert(string(id.c_str()));
  p.peer->encode();
  Element* e = q.get();
  ASSERT_TRUE(p.peer->route(e) && p.peer->endofrecord(1));
  h.setStream(p.node);
  h.do_command();
  p.peer->decode();
}

TEST(StartdOperatorCommandsTest, TheWorkloadQueryAnswersThreeForStepIdsThenAnEmptyRecord) {
  struct Case {
    int flag;
    int answer;
  } cases[] = {{QUERY_STEPID, 3}, {QUERY_STEPID | QUERY_USER, 3}, {QUERY_JOBID, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    StreamPair p;
    QlmStatCommand h;
    run_query(h, p, c.flag, {});
    int answer = 0, more = 0;
    ASSERT_TRUE(p.peer->route(answer) && p.peer->skiprecord());
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(p.peer->route(more)) << "an empty record follows";
    EXPECT_TRUE(p.peer->skiprecord());
  }
}

TEST(StartdOperatorCommandsTest, TheJobQueryAnswersTheListedStepsJobsInOrderThenNine) {
  Startd d(1);
  TableStep a(d, Status::STATE_RUNNING, "h.example.1.0");
  TableStep b(d, Status::STATE_RUNNING, "h.example.2.0");
  struct Case {
    const char* what;
    int flag;
    std::vector<std::string> list;
    std::vector<std::string> answer;
  } cases[] = {
      {"three ids, one unknown",
       QUERY_STEPID,
       {"h.example.2.0", "h.example.9.0", "h.example.1.0"},
       {"h.example.2", "h.example.1", "9"}},
      {"step ids with another bit", QUERY_STEPID | QUERY_JOBID, {"h.example.1.0"}, {"9"}},
      {"process ids", QUERY_PROCID, {"1", "2"}, {"9"}},
      {"an empty step list", QUERY_STEPID, {}, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair p;
    QueryJobInboundTransaction h;
    run_query(h, p, c.flag, c.list);
    std::vector<std::string> got;
    for (int n = 0; n < 10; ++n) {
      Element* e = nullptr;
      ASSERT_TRUE(Element::route_decode(*p.peer, e) && e);
      if (Job* j = dynamic_cast<Job*>(e)) {
        got.push_back(j->id().c_str());
        release_element(j);
        continue;
      }
      int v = 0;
      EXPECT_TRUE(e->to_int(v));
      release_element(e);
      got.push_back(std::to_string(v));
      break;
    }
    EXPECT_TRUE(p.peer->skiprecord());
    EXPECT_EQ(got, c.answer);
  }
}

}  // namespace
