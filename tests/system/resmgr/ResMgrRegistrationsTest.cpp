// The resource manager as a running program, without regions and without a
// configuration database: a registered scheduler whose event queue was
// disabled (225) gets one resource-manager-up event again, and the energy
// requests are answered as disabled (249 the int 0, 247 and 248 -2). The
// external scheduler is played by a peer in this process, the daemons and
// clients by connections; a private MUNGE daemon proves who they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "api/common/QueryParms.h"
#include "api/common/RmEvent.h"
#include "api/common/RmRegistrationParms.h"
#include "config/SchedulerRegistration.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "sdo/CvStream.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/Ref.h"

namespace {

// Plays a registered external scheduler: records the object type of every
// event delivered to it and acknowledges it.
class SchedulerPeer : public TestPeer<SchedulerPeer> {
 public:
  ~SchedulerPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(RmApiEventCmd, "RmApiEvent", CommandDriver<EventIn>::run);
    return openStreamListener(0);
  }
  int count(int type) {
    int n = 0;
    for (int t : got.items()) n += t == type;
    return n;
  }
  Recorder<int> got;

 private:
  class EventIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      int type = -1;
      status = stream->route(type) && stream->skiprecord() && send_ack(0);
      if (status && self()) self()->got.add(type);
    }
  };
};

// A connection that also sends what only these tests send.
struct Conn : ResMgrClient {
  using ResMgrClient::ResMgrClient;
  static Ref<SchedulerRegistration> registration(const char* id, int port, time_t when) {
    Ref<SchedulerRegistration> r(SchedulerRegistration::createNew(), "test");
    r->set_scheduler_id(string(id));
    r->set_scheduler_hostname(string("127.0.0.1"));
    r->set_scheduler_port(port);
    r->set_registration_time(when);
    return r;
  }
  int registerScheduler(const char* id, int port) {
    Ref<RmRegistrationParms> parms(new RmRegistrationParms(CMD_FROM_USER), "test");
    parms->operation(RmRegistrationParms::REGISTER);
    parms->Name = string("root");
    Ref<SchedulerRegistration> reg = registration(id, port, 0);
    return ask(RmRegisterCmd, [&](CvStream& st) {
      Element* e = parms.get();
      return st.route(e) && reg->routeFastPath(st);
    });
  }
  // 225 for the registration of id as its event delivery would send it.
  bool queueDisabled(const char* id, int port, time_t when) {
    Ref<SchedulerRegistration> reg = registration(id, port, when);
    return tell(EventQueueDisabledCmd, [&](CvStream& st) { return reg->routeFastPath(st) != 0; });
  }
  // 247 with QUERY_ALL: the leading int of the answer, and the ending
  // integer after it. -1000 when the answer broke.
  int energyTags(int& ending) {
    bool sent = tell(QueryEnergyTagCmd, [](CvStream& st) {
      Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
      q->Flag = QUERY_ALL;
      q->Name = string("root");
      Element* e = q.get();
      return st.route(e) != 0;
    });
    if (!sent) return -1000;
    stream().decode();
    int count = -1000;
    Element* e = nullptr;
    bool ok = stream().route(count) && Element::route_decode(stream(), e) && e &&
              e->type() == CV_IntegerType && e->to_int(ending) && stream().skiprecord();
    release_element(e);
    return ok ? count : -1000;
  }
  int deleteEnergyTag() {
    return ask(DeleteEnergyTagCmd, [](CvStream& st) {
      string user("root"), job, tag("tag1");
      int64_t deadline = 0;
      return st.route(user) && st.route(job) && st.route(tag) && st.route(deadline);
    });
  }
  int energyCoefficients() {
    return ask(GetEnergyCoEfficientsCmd, [](CvStream&) { return true; });
  }
};

class ResMgrRegistrations : public ResMgrFixture {
 protected:
  ResMgrRegistrations() : ResMgrFixture("resmgrregs") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(scheduler_port = scheduler.start(), 0);
    // The scheduler's host and the daemons' hosts are machines of the
    // cluster: events go only to such machines, and reports come only from
    // them.
    write_config("root", free_port(), free_port(), "[machine 127.0.0.1]\n[machine 127.0.0.5]\n");
    launch();
  }

  SchedulerPeer scheduler;
  int scheduler_port = 0;
};

const char kRestart[] = "Starting ResourceMananagerUpRmEvent to re-establish contact.";

}  // namespace

TEST_F(ResMgrRegistrations, ADisabledEventQueueGetsOneUpEventAndEnergyIsAnsweredAsDisabled) {
  Conn c(port, "127.0.0.5");
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.registerScheduler("sched1", scheduler_port), 0);
  // A new registration first gets every machine.
  ASSERT_TRUE(
      scheduler.got.waitForAny([](int t) { return t == CV_ResourceManagerAllMachinesEventType; }, 30000));
  EXPECT_EQ(scheduler.count(CV_ResourceManagerUpEventType), 0);

  // A notice about an older registration of the id changes nothing; the one
  // about the stored registration brings the up event.
  ASSERT_TRUE(c.queueDisabled("sched1", scheduler_port, 1));
  ASSERT_TRUE(c.queueDisabled("sched1", scheduler_port, time(nullptr) + 86400));
  EXPECT_TRUE(scheduler.got.waitForAny([](int t) { return t == CV_ResourceManagerUpEventType; }, 30000));
  EXPECT_TRUE(log_has("Event queue for scheduler sched1 on 127.0.0.1 has been disabled."));

  // Once disabled, another notice queues nothing. The answers that follow on
  // the same connection come after it was handled.
  ASSERT_TRUE(c.queueDisabled("sched1", scheduler_port, time(nullptr) + 86400));
  EXPECT_EQ(c.energyCoefficients(), 0);
  int ending = -1;
  EXPECT_EQ(c.energyTags(ending), -2);
  EXPECT_EQ(ending, 1) << "root is an administrator";
  EXPECT_EQ(c.deleteEnergyTag(), -2);
  EXPECT_EQ(count_in_log(kRestart), 1);
  EXPECT_TRUE(log_has("Energy aware has been disabled for this cluster."));

  // A notice for a scheduler that is not registered is only logged.
  ASSERT_TRUE(c.queueDisabled("nobody", scheduler_port, time(nullptr)));
  EXPECT_EQ(c.energyCoefficients(), 0);
  EXPECT_TRUE(log_has("Scheduler registration \"nobody\" is not found in RMD."));
  EXPECT_EQ(count_in_log(kRestart), 1);
  EXPECT_EQ(scheduler.count(CV_ResourceManagerUpEventType), 1);
}
