// The resource manager as a running program: start-up and its notice to the
// master, job-key ranges for the scheduling daemons that survive a restart,
// job events feeding the job table, and scheduler registrations. The master
// and the scheduling daemons are played by peers in this process; a private
// MUNGE daemon proves who they are.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/FileText.h"
#include "api/common/AddJobRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/RmRegistrationParms.h"
#include "config/CvMachine.h"
#include "config/SchedulerRegistration.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/CvSocket.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/PeerIdentity.h"
#include "job/Job.h"
#include "job/Step.h"
#include "lib/fwork/tests/MungeFixture.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/TempDir.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/TestPeer.h"

namespace {



// Records the numbers it is sent: the master (193) and the scheduling
// daemons (210) of the test.
class RecordingPeer : public TestPeer<RecordingPeer> {
 public:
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
    for (int i = 0; i < ms / 20; ++i) {
      if (count(command) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count(command) >= n;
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

// One connection to the resource manager as the named host.
struct Peer {
  Peer(int port, const char* host) : sock(new CvSocket(AF_INET, SOCK_STREAM)) {
    if (sock->connect("127.0.0.1", port, 5000) != 0) return;
    sock->setTimeouts(10000, 10000);
    s = new CvStream(sock);
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, host)) return;
    s->decode();
    int v = 0;
    ok = s->route(v) && s->skiprecord();
  }
  ~Peer() {
    if (s)
      delete s;
    else
      delete sock;
  }
  // Sends cmd with what body writes, then reads one int (-1000 when none).
  template <typename Body>
  int ask(int cmd, Body body) {
    s->encode();
    if (!s->route(cmd) || !body(*s) || !s->endofrecord(1)) return -1000;
    s->decode();
    int answer = -1000;
    if (!s->route(answer) || !s->skiprecord()) return -1000;
    return answer;
  }
  // Sends cmd with what body writes; no answer is read.
  template <typename Body>
  bool tell(int cmd, Body body) {
    s->encode();
    return s->route(cmd) && body(*s) && s->endofrecord(1);
  }
  // The scheduling daemon's machine record (19) saying its state.
  bool report(const char* host, int state) {
    CvMachine m(host);
    m.set_schedd_state(state);
    auto* out = new BufferFileDesc;
    CvStream buf(out);
    buf.encode();
    Element* e = &m;
    if (!buf.route(e) || !buf.endofrecord(1)) return false;
    std::string bytes = out->bytes();
    return tell(ScheddInfoTransaction, [&](CvStream& st) {
      char* p = bytes.data();
      int len = static_cast<int>(bytes.size());
      return st.route_bytes(p, len);
    });
  }
  // The execution daemon's machine record (20): no instance element, then
  // the machine, in full or with only its changed fields.
  bool startdReport(CvMachine& m, bool full) {
    auto* out = new BufferFileDesc;
    CvStream buf(out);
    buf.encode();
    Element* none = nullptr;
    bool ok = buf.route(none);
    if (full) {
      Element* e = &m;
      ok = ok && buf.route(e);
    } else {
      int code = CV_MachineType, end = CV_SpecificationEnd;
      ok = ok && buf.route(code) && m.encodeChangedFields(buf) && buf.route(end);
    }
    if (!ok || !buf.endofrecord(1)) return false;
    std::string bytes = out->bytes();
    return tell(StartdInfoTransaction, [&](CvStream& st) {
      char* p = bytes.data();
      int len = static_cast<int>(bytes.size());
      return st.route_bytes(p, len);
    });
  }
  int reset() {
    return ask(ScheddResetCmd, [](CvStream&) { return 1; });
  }
  int event(Context* e) {
    e->get_ref("test");
    int rc = ask(RmApiEventCmd, [e](CvStream& st) {
      int type = e->sub_type();
      return st.route(type) && e->routeFastPath(st);
    });
    e->rel_ref("test");
    return rc;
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
  CvSocket* sock;
  CvStream* s = nullptr;
  bool ok = false;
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

class ResMgrProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ASSERT_FALSE(dir.path().empty());
    master_port = master.start();
    schedd_port = schedds.start();
    ASSERT_GT(master_port, 0);
    ASSERT_GT(schedd_port, 0);
    port = free_port();
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
    configure("root");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
    if (HasFailure()) std::cerr << "resource manager log:\n" << read_file(log()) << "\n";
    Machine::clearRegistry();
  }
  void configure(const std::string& admin, const std::string& extra = std::string()) {
    std::ofstream(dir.file("cluster.cfg")) << "CORVA_ADMIN = " << admin << "\n"
                                           << "RESOURCE_MANAGER_LIST = 127.0.0.1\n"
                                           << "RESOURCE_MANAGER_STREAM_PORT = " << port << "\n"
                                           << "MASTER_STREAM_PORT = " << master_port << "\n"
                                           << "SCHEDD_STREAM_PORT = " << schedd_port << "\n"
                                           << "SPOOL = " << dir.file("spool") << "\n"
                                           << "RESOURCE_MGR_LOG = " << log() << "\n"
                                           << "RESOURCE_MGR_DEBUG = D_FULLDEBUG\n"
                                           << extra << "[machine sched.test]\n"
                                           << "cpus = 1\n";
  }
  std::string log() const { return dir.file("resmgr.log"); }
  void start() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::string comm = dir.path();
      execl(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", "-f", "-c", comm.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(log_has("CORVA_RESOURCE_MANAGER_DAEMON STARTING UP"));
    // Listening once a peer is answered.
    for (int i = 0; i < 250; ++i) {
      Peer p(port, "127.0.0.9");
      if (p.ok) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the resource manager does not listen on port " << port;
  }
  int stop() {
    kill(pid, SIGTERM);
    int code = child_exit_code(pid, 20000);
    if (code >= 0) pid = -1;
    return code;
  }
  bool log_has(const std::string& text, int ms = 15000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (read_file(log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read_file(log()).find(text) != std::string::npos;
  }

  MungeDaemon munge;
  TempDir dir{"resmgrsys"};
  RecordingPeer master;
  RecordingPeer& schedds = master;  // one peer plays both roles
  int master_port = 0;
  int schedd_port = 0;
  int port = 0;
  pid_t pid = -1;
};

bool starts_with_version(const std::string& bytes) {
  // A record fragment header, then the XDR int 230.
  return bytes.size() >= 8 && (static_cast<unsigned char>(bytes[0]) & 0x80) && bytes[4] == 0 &&
         bytes[5] == 0 && bytes[6] == 0 && static_cast<unsigned char>(bytes[7]) == 230;
}

}  // namespace

TEST_F(ResMgrProgram, StartsNotifiesItsMasterAndHandsOutKeyRangesThatSurviveARestart) {
  start();
  EXPECT_TRUE(master.waitFor(RESDnotifyCmd, 1, 15000));
  EXPECT_TRUE(starts_with_version(read_file(dir.file("spool/keys"))));
  EXPECT_TRUE(starts_with_version(read_file(dir.file("spool/scheduler_registrations"))));
  {
    Peer a(port, "127.0.0.2"), b(port, "127.0.0.3");
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.reset(), 0x10000);
    EXPECT_EQ(b.reset(), 0x20000);
    EXPECT_EQ(a.reset(), 0x10000);
  }
  // A reset scheduling daemon gets the registered schedulers.
  EXPECT_TRUE(schedds.waitFor(SchedulerRegistrationCmd, 1, 15000));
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
  ASSERT_TRUE(p.ok);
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
    ASSERT_TRUE(p.ok);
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
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.report("127.0.0.5", 0));
  EXPECT_TRUE(log_has("Schedd on machine 127.0.0.5 is up"));
  EXPECT_TRUE(schedds.waitFor(SchedulerRegistrationCmd, 1, 15000));
  ASSERT_TRUE(p.tell(ScheddShutdownCmd, [](CvStream&) { return true; }));
  EXPECT_TRUE(log_has("Schedd on machine 127.0.0.5 is down"));
  // A peer that is not a cluster daemon is not heard: its connection ends.
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  PeerIdentity::setMungeSocket(nullptr);
  Peer stranger(port, "127.0.0.6");
  int answer = stranger.ok ? stranger.reset() : -1000;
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
    ASSERT_TRUE(p.ok);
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
  EXPECT_TRUE(log_has("Startd on machine 127.0.0.7 is down", 20000));
  std::string ras;
  // The RAS writer appends what waits at least every 10 seconds.
  for (int i = 0; i < 1000; ++i) {
    ras = read_file(dir.file("RM.RAS"));
    if (ras.find("CV001001") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(ras.find("CV001001"), std::string::npos) << ras;
  EXPECT_NE(ras.find("Corva_startd on machine 127.0.0.7 is down."), std::string::npos) << ras;
  EXPECT_EQ(read_file(log()).find("Startd on machine 127.0.0.8"), std::string::npos);
}
