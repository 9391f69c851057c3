// Event delivery to registered schedulers, against listeners of this
// process that read RmApiEventCmd as the resource manager does.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/AddJobRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/RmEventOutboundTransaction.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvSocket.h"
#include "job/Job.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {

// A delivery crosses a real loopback connection through a queue's worker.
constexpr int kDeliveryMs = 30000;

// What a listener read: the type code sent, the class the factory made and
// what the event carried.
struct Received {
  int code;
  std::string class_name;
  int event_type;
  std::string scheduler_id;
  std::string data;  // the job id, machine name or the added job's id
};

std::mutex g_lock;
std::map<int, std::vector<Received>> g_received;  // by listening port
int g_answer = 0;

std::vector<Received> received(int port) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_received[port];
}

std::string data_of(RmEvent* e) {
  if (auto* d = dynamic_cast<DeleteJobRmEvent*>(e)) return d->jobId().c_str();
  if (auto* u = dynamic_cast<JobMgrUpRmEvent*>(e)) return u->machineName().c_str();
  if (auto* a = dynamic_cast<AddJobRmEvent*>(e)) {
    auto* j = dynamic_cast<Job*>(a->job());
    return j ? j->id().c_str() : "no job";
  }
  return "";
}

// The receiving side of RmApiEventCmd: code, event, end of record, answer.
class EventIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    int code = 0;
    if (!stream->route(code)) {
      status = 0;
      return;
    }
    Context* c = Context::allocate_context(code);
    auto* e = dynamic_cast<RmEvent*>(c);
    if (!e) {
      if (c) release_element(c);
      status = 0;
      return;
    }
    e->get_ref("test");
    if (!e->routeFastPath(*stream) || !stream->skiprecord()) {
      e->rel_ref("test");
      status = 0;
      return;
    }
    auto* sock = dynamic_cast<CvSocket*>(stream->fileDesc());
    int answer;
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_received[sock ? sock->localPort() : 0].push_back(
          Received{code, e->type_name(), e->eventType(), e->schedulerId().c_str(), data_of(e)});
      answer = g_answer;
    }
    e->rel_ref("test");
    status = send_ack(answer);
  }
};

class Schedulers : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvNetProcess::initialize(argc, argv);
    commandTable->initCmd(RmApiEventCmd, "RmApiEvent", CommandDriver<EventIn>::run);
  }
};

int dead_port() {
  CvSocket probe(AF_INET, SOCK_STREAM);
  if (probe.listen(0, 1, "127.0.0.1") != 0) return -1;
  int port = probe.localPort();
  probe.close();
  return port;
}

SchedulerRegistration* registration(const char* id, int port, const char* host = "127.0.0.1") {
  auto* r = SchedulerRegistration::createNew();
  r->set_scheduler_id(string(id));
  r->set_scheduler_hostname(string(host));
  r->set_scheduler_port(port);
  return r;
}

DeleteJobRmEvent* delete_event(const char* scheduler_id, const char* job_id) {
  auto* e = new DeleteJobRmEvent;
  e->schedulerId(string(scheduler_id));
  e->jobId(string(job_id));
  return e;
}

class SchedulerRegistrationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    // As the resource manager does at start-up: the receiver makes each
    // event of its class by the code it reads.
    Context::register_context(CV_ResourceManagerAddJobEventType, AddJobRmEvent::createNew);
    Context::register_context(CV_ResourceManagerDeleteJobEventType, DeleteJobRmEvent::createNew);
    Context::register_context(CV_ResourceManagerJobMgrUpEventType, JobMgrUpRmEvent::createNew);
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_received.clear();
      g_answer = 0;
    }
    sinks.initialize(0, nullptr);
    for (int& p : ports) {
      p = sinks.openStreamListener(0, "127.0.0.1");
      ASSERT_GT(p, 0);
    }
    manager.setDeliveryTimes(5, 10, 2000);
  }
  void TearDown() override {
    SchedulerRegistrationsGuard registrationsHold(manager, "scheduler_registrations", "test");
    manager.destroySchedulerRegistrations();
    registrationsHold.release();
    sinks.closeListeners();
    sinks.stopConnections(10000);
    Machine::clearRegistry();
  }
  void add(SchedulerRegistration* r) {
    SchedulerRegistrationsGuard registrationsHold2(manager, "scheduler_registrations", "test");
    manager.addSchedulerRegistration(r);
  }
  void queue(RmEvent* e) {
    SchedulerRegistrationsGuard registrationsHold3(manager, "scheduler_registrations", "test");
    manager.queueEvent(e);
  }
  static std::vector<std::string> data(const std::vector<Received>& got) {
    std::vector<std::string> out;
    for (const Received& r : got) out.push_back(r.data);
    return out;
  }

  Schedulers sinks;
  int ports[3] = {0, 0, 0};
  SchedulerRegistrationManager manager;
};

}  // namespace

TEST_F(SchedulerRegistrationManagerTest, EventsReachTheMatchingRegistrationsInOrder) {
  add(registration("ext1", ports[0]));
  add(registration("ext2", ports[1]));
  add(registration("", ports[2]));  // the resource manager's own: every event
  struct Case {
    const char* scheduler_id;
    const char* job_id;
    bool to[3];
  } cases[] = {
      {"ext1", "j.1", {true, false, true}},   {"", "j.2", {true, true, true}},
      {"other", "j.3", {false, false, true}}, {"ext2", "j.4", {false, true, true}},
      {"ext1", "j.5", {true, false, true}},
  };
  for (const Case& c : cases) queue(delete_event(c.scheduler_id, c.job_id));
  // Delivery keeps the order per destination: once this last one is in,
  // nothing queued before it is still on its way.
  queue(delete_event("", "last"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(eventually(
        [&] {
          auto got = received(ports[i]);
          return !got.empty() && got.back().data == "last";
        },
        kDeliveryMs));
    std::vector<std::string> expected;
    for (const Case& c : cases)
      if (c.to[i]) expected.push_back(c.job_id);
    expected.push_back("last");
    auto got = received(ports[i]);
    EXPECT_EQ(data(got), expected);
    for (const Received& r : got) {
      EXPECT_EQ(r.code, CV_ResourceManagerDeleteJobEventType);
      EXPECT_EQ(r.class_name, "DeleteJobRmEvent");
      EXPECT_EQ(r.event_type, CVR_JOB_DELETE_EVENT);
    }
  }
  EXPECT_EQ(manager.queueCount(), 3);
}

TEST_F(SchedulerRegistrationManagerTest, EachEventDecodesIntoItsOwnClass) {
  add(registration("ext1", ports[0]));
  auto* up = new JobMgrUpRmEvent;
  up->machineName(string("schedd.host"));
  Job* job = Job::createNew();
  job->get_ref("test");
  job->id(string("schedd.host.7"));
  auto* added = new AddJobRmEvent;
  added->schedulerId(string("ext1"));
  added->job(job);
  queue(up);
  queue(added);
  ASSERT_TRUE(eventually([&] { return received(ports[0]).size() == 2; }, kDeliveryMs));
  auto got = received(ports[0]);
  EXPECT_EQ(got[0].code, CV_ResourceManagerJobMgrUpEventType);
  EXPECT_EQ(got[0].class_name, "JobMgrUpRmEvent");
  EXPECT_EQ(got[0].event_type, CVR_JOB_MGR_UP_EVENT);
  EXPECT_EQ(got[0].data, "schedd.host");
  EXPECT_EQ(got[1].code, CV_ResourceManagerAddJobEventType);
  EXPECT_EQ(got[1].class_name, "AddJobRmEvent");
  EXPECT_EQ(got[1].scheduler_id, "ext1");
  EXPECT_EQ(got[1].data, "schedd.host.7");
  // The delivered event is gone with its transaction; the job keeps only
  // the test's reference.
  EXPECT_TRUE(eventually([&] { return job->display_ref() == 1; }, kDeliveryMs));
  job->rel_ref("test");
}

TEST_F(SchedulerRegistrationManagerTest, UnusableDestinationsAreNotQueuedTo) {
  CaptureLog log(D_ALWAYS);
  struct Case {
    const char* host;
    int port;
  } cases[] = {{"", ports[0]}, {"127.0.0.1", 0}, {"127.0.0.1", -4}, {"127.0.0.1", 70000}};
  int n = 0;
  for (const Case& c : cases) add(registration(("bad" + std::to_string(n++)).c_str(), c.port, c.host));
  auto* e = delete_event("", "j.1");
  e->get_ref("test");
  queue(e);
  EXPECT_EQ(manager.queueCount(), 0);
  EXPECT_EQ(e->display_ref(), 1) << "no transaction holds it";
  EXPECT_NE(log.text().find("is not usable"), std::string::npos);
  e->rel_ref("test");
}

TEST_F(SchedulerRegistrationManagerTest, ADeadPortNeitherBlocksNorKeepsTheEvent) {
  CaptureLog log(D_ALWAYS);
  int dead = dead_port();
  ASSERT_GT(dead, 0);
  add(registration("ext1", dead));
  add(registration("ext2", ports[0]));
  auto* e = delete_event("", "j.1");
  e->get_ref("test");
  auto start = std::chrono::steady_clock::now();
  queue(e);
  auto took = std::chrono::steady_clock::now() - start;
  // A queueEvent that delivered in line would take at least a connection
  // attempt and its retries; the bound is the delivery's connect time-out.
  EXPECT_LT(took, std::chrono::milliseconds(2000)) << "queueEvent waits for no connection";
  EXPECT_TRUE(eventually([&] { return received(ports[0]).size() == 1; }, kDeliveryMs))
      << "the live scheduler still gets it";
  ASSERT_TRUE(eventually([&] { return e->display_ref() == 1; }, kDeliveryMs))
      << "the dead destination gives it up";
  // The give-up is logged by the delivery's thread, which may let the event
  // go just before it logs.
  std::string tries =
      "failed " + std::to_string(RmEventOutboundTransaction::kRetryLimit + 1) + " times. Giving up.\n";
  EXPECT_TRUE(eventually([&] { return log.text().find(tries) != std::string::npos; }, kDeliveryMs))
      << log.text();
  e->rel_ref("test");
}

TEST_F(SchedulerRegistrationManagerTest, ANonZeroAnswerIsNotSentAgain) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_answer = 3;
  }
  add(registration("ext1", ports[0]));
  queue(delete_event("", "j.1"));
  queue(delete_event("", "j.2"));
  ASSERT_TRUE(eventually([&] { return received(ports[0]).size() == 2; }, kDeliveryMs));
  EXPECT_EQ(data(received(ports[0])), (std::vector<std::string>{"j.1", "j.2"}));
}

TEST_F(SchedulerRegistrationManagerTest, AQueueLivesAsLongAsARegistrationNamesItsDestination) {
  int dead = dead_port();
  ASSERT_GT(dead, 0);
  // Retries far apart: what is queued stays queued until the queue goes.
  manager.setDeliveryTimes(60000, 60000, 2000);
  add(registration("ext1", dead));
  auto* e = delete_event("", "j.1");
  e->get_ref("test");
  queue(e);
  EXPECT_EQ(manager.queueCount(), 1);
  EXPECT_EQ(e->display_ref(), 2) << "the test's and the queued transaction's";

  struct Step {
    const char* what;
    std::function<void()> change;
    int queues;
    bool still_queued;
  } steps[] = {
      {"renewed for the same destination",
       [&] { manager.addSchedulerRegistration(registration("ext1", dead)); }, 1, true},
      {"reloaded unchanged",
       [&] {
         ContextList<SchedulerRegistration> list;
         ContextList<SchedulerRegistration>::cursor_t c = nullptr;
         list.insert_last(registration("ext1", dead), c);
         manager.replaceSchedulerRegistrations(list);
       },
       1, true},
      {"removing another id", [&] { EXPECT_FALSE(manager.removeSchedulerRegistration(string("ext9"))); }, 1,
       true},
      {"removed", [&] { EXPECT_TRUE(manager.removeSchedulerRegistration(string("ext1"))); }, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SchedulerRegistrationsGuard registrationsHold(manager, "scheduler_registrations", "test");
    s.change();
    registrationsHold.release();
    EXPECT_EQ(manager.queueCount(), s.queues);
    if (s.still_queued)
      EXPECT_EQ(e->display_ref(), 2);
    else
      EXPECT_TRUE(eventually([&] { return e->display_ref() == 1; }, kDeliveryMs))
          << "the queue's events are dropped";
  }

  // A registration moved elsewhere, and one destroyed with all the others,
  // take their queues along too.
  add(registration("ext1", dead));
  queue(delete_event("", "j.2"));
  EXPECT_EQ(manager.queueCount(), 1);
  add(registration("ext1", ports[0]));
  EXPECT_EQ(manager.queueCount(), 0) << "nothing queued to the new port yet";
  queue(delete_event("", "j.3"));
  EXPECT_EQ(manager.queueCount(), 1);
  ASSERT_TRUE(eventually([&] { return received(ports[0]).size() == 1; }, kDeliveryMs));
  EXPECT_EQ(received(ports[0])[0].data, "j.3") << "nothing queued to the old port follows the registration";
  SchedulerRegistrationsGuard registrationsHold2(manager, "scheduler_registrations", "test");
  manager.destroySchedulerRegistrations();
  registrationsHold2.release();
  EXPECT_EQ(manager.queueCount(), 0);
  e->rel_ref("test");
}

TEST_F(SchedulerRegistrationManagerTest, OneRegistrationAloneCanBeGivenAnEvent) {
  add(registration("ext1", ports[0]));
  add(registration("", ports[1]));
  auto* e = delete_event("ext1", "j.1");
  SchedulerRegistrationsGuard registrationsHold(manager, "scheduler_registrations", "test");
  manager.queueEventTo(e, manager.getSchedulerRegistration(string("")));
  registrationsHold.release();
  queue(delete_event("", "last"));
  ASSERT_TRUE(eventually([&] { return received(ports[0]).size() == 1 && received(ports[1]).size() == 2; },
                         kDeliveryMs));
  EXPECT_EQ(data(received(ports[0])), (std::vector<std::string>{"last"}));
  EXPECT_EQ(data(received(ports[1])), (std::vector<std::string>{"j.1", "last"}));
}
