// The resource manager as a running program: start-up and its notice to the
// master, job-key ranges for the scheduling daemons that survive a restart,
// job events feeding the job table, and scheduler registrations. The master
// and the scheduling daemons are played by peers in this process; a private
// MUNGE daemon proves who they are.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/common/AddJobRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/RmRegistrationParms.h"
#include "config/CvMachine.h"
#include "config/SchedulerRegistration.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace {

// Records the numbers it is sent: the master (193) and the scheduling
// daemons (210) of the test.
class RecordingPeer : public TestPeer<RecordingPeer> {
 public:
  ~RecordingPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<In>::run);
    commandTable->initCmd(SchedulerRegistrationCmd, "SchedulerRegistration", CommandDriver<In>::run);
    return openStreamListener(0);
  }
  int count(int command) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (int c : got_) n += c == command;
    return n;
  }
  bool waitFor(int command, int n, int ms) {
    return eventually([&] { return count(command) >= n; }, ms);
  }

 private:
  class In : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (RecordingPeer* p = self()) {
        std::lock_guard<std::mutex> g(p->lock_);
        p->got_.push_back(static_cast<int>(stream->routeFlag() & 0xffffff));
      }
    }
  };
  std::mutex lock_;
  std::vector<int> got_;
};

// A connection to the resource manager that also sends what only these
// tests send: the scheduling daemon's machine record and scheduler
// registrations.
struct Peer : ResMgrClient {
  using ResMgrClient::ResMgrClient;
  // The scheduling daemon's machine record (19) saying its state.
  bool report(const char* host, int state) {
    CvMachine m(host);
    m.set_schedd_state(state);
    auto* out = new BufferFileDesc;
    CvStream buf(out);
    buf.encode();
    Element* e = &m;
    if (!buf.route(e) || !buf.endofrecord(1)) return false;
    return sendDatum(ScheddInfoTransaction, out->bytes());
  }
  int registration(RmRegistrationParms::registration_op op, const char* id, const char* host) {
    auto* parms = new RmRegistrationParms(CMD_FROM_USER);
    parms->get_ref("test");
    parms->operation(op);
    parms->Name = string("root");
    auto* reg = SchedulerRegistration::createNew();
    reg->get_ref("test");
    reg->set_scheduler_id(string(id));
    reg->set_scheduler_hostname(string(host));
    reg->set_scheduler_port(7777);
    int rc = ask(RmRegisterCmd, [&](CvStream& st) {
      Element* e = parms;
      return st.route(e) && reg->routeFastPath(st);
    });
    reg->rel_ref("test");
    parms->rel_ref("test");
    return rc;
  }
};

Job* job_with_steps(const char* id, int n) {
  Job* j = Job::createNew();
  j->id(string(id));
  for (int i = 0; i < n; ++i) {
    Step* s = Step::createNew();
    s->id(string::format("%s.%d", id, i));
    j->addStep(s);
  }
  return j;
}

class ResMgrProgram : public ResMgrFixture {
 protected:
  ResMgrProgram() : ResMgrFixture("resmgrsys") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(dir.path().empty());
    master_port = master.start();
    schedd_port = schedds.start();
    ASSERT_GT(master_port, 0);
    ASSERT_GT(schedd_port, 0);
    configure("root");
  }
  void configure(const std::string& admin, const std::string& extra = std::string()) {
    // The daemons the peers play: reports are taken only from machines of
    // the configuration.
    write_config(admin, master_port, schedd_port,
                 extra + "[machine sched.test]\ncpus = 1\n"
                         "[machine 127.0.0.2]\n[machine 127.0.0.3]\n[machine 127.0.0.4]\n[machine 127.0.0.5]\n");
  }
  void start() {
    spawn();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(log_has("CORVA_RESOURCE_MANAGER_DAEMON STARTING UP"));
    // Listening once a peer is answered.
    await_listening();
  }

  RecordingPeer master;
  RecordingPeer& schedds = master;  // one peer plays both roles
  int master_port = 0;
  int schedd_port = 0;
};

bool starts_with_version(const std::string& bytes) {
  // A record fragment header, then the XDR int 230.
  return bytes.size() >= 8 && (static_cast<unsigned char>(bytes[0]) & 0x80) && bytes[4] == 0 &&
         bytes[5] == 0 && bytes[6] == 0 && static_cast<unsigned char>(bytes[7]) == 230;
}

}  // namespace

TEST_F(ResMgrProgram, StartsNotifiesItsMasterAndHandsOutKeyRangesThatSurviveARestart) {
  start();
  EXPECT_TRUE(master.waitFor(RESDnotifyCmd, 1, 30000));
  for (const char* f : {"spool/keys", "spool/scheduler_registrations"})
    EXPECT_TRUE(eventually([&] { return starts_with_version(read_file(dir.file(f))); }, 30000)) << f;
  {
    Peer a(port, "127.0.0.2"), b(port, "127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.reset(), 0x10000);
    EXPECT_EQ(b.reset(), 0x20000);
    EXPECT_EQ(a.reset(), 0x10000);
  }
  // A reset scheduling daemon gets the registered schedulers.
  EXPECT_TRUE(schedds.waitFor(SchedulerRegistrationCmd, 1, 30000));
  EXPECT_EQ(stop(), 0);

  start();
  Peer b(port, "127.0.0.3"), a(port, "127.0.0.2"), c(port, "127.0.0.4");
  EXPECT_EQ(b.reset(), 0x20000);
  EXPECT_EQ(a.reset(), 0x10000);
  EXPECT_EQ(c.reset(), 0x30000);
}

TEST_F(ResMgrProgram, JobEventsAddChangeAndDeleteJobs) {
  start();
  Peer p(port, "127.0.0.2");
  ASSERT_TRUE(p.ok());
  auto* add = new AddJobRmEvent;
  add->job(job_with_steps("h2.1", 2));
  EXPECT_EQ(p.event(add), 0);
  EXPECT_TRUE(log_has("Job h2.1 added to jobpath"));

  auto* running = new JobStateChangeRmEvent;
  running->stepId = string("h2.1.0@127.0.0.2");
  running->state = Step::STATE_RUNNING;
  EXPECT_EQ(p.event(running), 0);
  EXPECT_TRUE(log_has("state change"));

  auto* del = new DeleteJobRmEvent;
  del->jobId(string("h2.1@127.0.0.2"));
  EXPECT_EQ(p.event(del), 0);
  EXPECT_TRUE(log_has("Job h2.1 not deleted because step h2.1.0"));

  auto* done = new JobStateChangeRmEvent;
  done->stepId = string("h2.1.0@127.0.0.2");
  done->state = Step::STATE_COMPLETED;
  EXPECT_EQ(p.event(done), 0);
  auto* del2 = new DeleteJobRmEvent;
  del2->jobId(string("h2.1@127.0.0.2"));
  EXPECT_EQ(p.event(del2), 0);
  EXPECT_TRUE(log_has("Job h2.1 removed from jobpath"));
}

TEST_F(ResMgrProgram, RegistrationsAnswerByWhoAsksAndSurviveARestart) {
  start();
  {
    Peer p(port, "127.0.0.2");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.registration(RmRegistrationParms::REGISTER, "sched1", "sched.test"), 0);
    EXPECT_EQ(p.registration(RmRegistrationParms::REGISTER, "sched2", "elsewhere.test"), -1)
        << "events go only to machines of the cluster";
    EXPECT_EQ(p.registration(RmRegistrationParms::UNREGISTER, "nobody", "sched.test"), 3);
  }
  EXPECT_EQ(stop(), 0);
  std::string file = read_file(dir.file("spool/scheduler_registrations"));
  EXPECT_NE(file.find("sched1"), std::string::npos);
  EXPECT_EQ(file.find("sched2"), std::string::npos);

  // root is no administrator now: refused, and the file keeps sched1.
  configure("alice");
  start();
  EXPECT_TRUE(log_has("Scheduler <id=\"sched1\", hostname=\"sched.test\", port=7777>"));
  Peer p(port, "127.0.0.2");
  EXPECT_EQ(p.registration(RmRegistrationParms::UNREGISTER, "sched1", "sched.test"), 2);
  EXPECT_NE(read_file(dir.file("spool/scheduler_registrations")).find("sched1"), std::string::npos);
}

TEST_F(ResMgrProgram, MachineRecordsAndShutdownsMoveTheSchedulingDaemonUpAndDown) {
  start();
  Peer p(port, "127.0.0.5");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.report("127.0.0.5", 0));
  EXPECT_TRUE(log_has("Schedd on machine 127.0.0.5 is up"));
  EXPECT_TRUE(schedds.waitFor(SchedulerRegistrationCmd, 1, 30000));
  ASSERT_TRUE(p.tell(ScheddShutdownCmd, [](CvStream&) { return true; }));
  EXPECT_TRUE(log_has("Schedd on machine 127.0.0.5 is down"));
  // A peer that is not a cluster daemon is not heard: its connection ends.
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  PeerIdentity::setMungeSocket(nullptr);
  Peer stranger(port, "127.0.0.6");
  int answer = stranger.ok() ? stranger.reset() : -1000;
  setenv("CORVA_MUNGE_SOCKET", munge.socket().c_str(), 1);
  PeerIdentity::setMungeSocket(nullptr);
  EXPECT_EQ(answer, -1000);
  EXPECT_TRUE(log_has("refusing transaction 22 from"));
}

TEST_F(ResMgrProgram, ASilentExecutionDaemonIsMarkedDownInTheRasLog) {
  configure("root", "MACHINE_UPDATE_INTERVAL = 2\nLOG = " + dir.path() + "\n[machine 127.0.0.7]\ncpus = 1\n");
  start();
  {
    Peer p(port, "127.0.0.7");
    ASSERT_TRUE(p.ok());
    CvMachine m("127.0.0.7");
    m.set_startd_state(string("Idle"));
    m.set_cpus(4);
    ASSERT_TRUE(p.startdReport(m, true));
    EXPECT_TRUE(log_has("Marking startd available in machine object for 127.0.0.7"));
    m.changeBits()->resetAllChangeBits();
    m.set_startd_state(string("Busy"));
    ASSERT_TRUE(p.startdReport(m, false));
    EXPECT_TRUE(log_has("Send CVR_MACHINE_UPDATE_EVENT for machine 127.0.0.7"));
    // A record about another machine is refused.
    CvMachine forged("127.0.0.8");
    forged.set_startd_state(string("Idle"));
    ASSERT_TRUE(p.startdReport(forged, true));
    EXPECT_TRUE(log_has("refusing the machine record of 127.0.0.8 from the execution daemon on 127.0.0.7"));
  }
  // Then silence: the monitor takes the daemon down.
  EXPECT_TRUE(log_has("Startd on machine 127.0.0.7 is down", 60000));
  std::string ras;
  // The RAS writer appends what waits at least every 10 seconds.
  EXPECT_TRUE(eventually(
      [&] {
        ras = read_file(dir.file("RM.RAS"));
        return ras.find("Corva_startd on machine 127.0.0.7 is down.") != std::string::npos;
      },
      60000));
  EXPECT_NE(ras.find("CV001001"), std::string::npos) << ras;
  EXPECT_NE(ras.find("Corva_startd on machine 127.0.0.7 is down."), std::string::npos) << ras;
  // Taken, the forged record would have gone down with 127.0.0.7's.
  EXPECT_EQ(read_file(log()).find("Startd on machine 127.0.0.8"), std::string::npos);
}
