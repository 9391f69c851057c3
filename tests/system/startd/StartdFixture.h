// The execution daemon as a running program, for the system tests: a
// cluster configuration in a temporary directory, the daemon started and
// stopped, start orders sent straight and through the hierarchical
// fan-out, and an in-process scheduling daemon that takes its status
// reports, and a resource manager peer (RecordPeer) for the suites that
// watch the machine records. The default starter is a small script that
// logs its argument vector and exits; write_starter gives a suite a
// stand-in of its own and configure_real_starter puts the real starter in
// its place. Requests from other users are sent from a child process that
// drops to the user's uid (as_uid). The daemon is ended with everything it
// started (its starters and their jobs) when the test ends. Waits are
// generous: a daemon start or a report under a sanitizer on a busy machine
// takes many times what it takes on a quiet one.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/HierarchicalData.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/JobStartOrder.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/AttributedSet.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TempDir.h"
#include "tests/system/common/ExecutableServerIn.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/TestPeer.h"

namespace startd_test {

inline int count_lines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One status report the scheduling daemon received.
struct Report {
  std::string step_id;
  int dispatch_time = 0;
  int state = -1;
  std::string messages;
  // The energy figures the status carried (Status::_power .. _cpi).
  double power = 0, gips = 0, gbs = 0, cpi = 0;
};

// Plays the scheduling daemon: takes the execution daemon's status reports
// (JobStatusCmd 63) and accounting updates (AcctUpdateCmd 60, their step
// ids kept) and answers 1.
class ScheddPeer : public TestPeer<ScheddPeer> {
 public:
  ~ScheddPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<StatusIn>::run);
    commandTable->initCmd(AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctIn>::run);
    commandTable->initCmd(SendExecutableCmd, "SendExecutable", CommandDriver<ExecutableIn>::run);
    commandTable->initCmd(HierarchicalStatusCmd, "HierarchicalStatus", CommandDriver<ListIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  // The file a starter's executable request gets (none while empty).
  void executable(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    executable_ = path;
  }
  std::vector<Report> reports() { return got_.items(); }
  bool waitFor(const std::function<bool(const std::vector<Report>&)>& pred, int ms) {
    return got_.waitFor(pred, ms);
  }
  bool waitForAny(const std::function<bool(const Report&)>& match, int ms) { return got_.waitForAny(match, ms); }
  // The step ids of the accounting updates taken, in order of arrival.
  std::vector<std::string> acctUpdates() { return acct_.items(); }
  bool waitForAcct(const std::function<bool(const std::vector<std::string>&)>& pred, int ms) {
    return acct_.waitFor(pred, ms);
  }
  // The hierarchical status reports taken (HierarchicalStatusCmd 158), in
  // order of arrival: the state of each pair in Report::messages, one
  // "<machine> <state>" line each, the first pair's state in state.
  std::vector<Report> lists() { return lists_.items(); }
  bool waitForList(const std::function<bool(const std::vector<Report>&)>& pred, int ms) {
    return lists_.waitFor(pred, ms);
  }

 private:
  class StatusIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      Report r;
      string sid;
      Status st;
      status = stream->route(sid) && stream->route(r.dispatch_time) && st.routeFastPath(*stream) &&
               stream->skiprecord();
      if (!status) return;
      r.step_id = sid.c_str();
      r.state = st.state();
      for (int i = 0; i < st.messages().size(); ++i) r.messages += std::string(st.messages()[i].c_str()) + "\n";
      r.power = st._power;
      r.gips = st._gips;
      r.gbs = st._gbs;
      r.cpi = st._cpi;
      // Kept before the answer: what the daemon does after its report was
      // answered finds the report here.
      if (ScheddPeer* p = self()) p->got_.add(r);
      status = send_ack(1);
    }
  };
  // Takes a hierarchical status report (current form of the list; what
  // follows it is skipped) and answers 1.
  class ListIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      Report r;
      string sid;
      AttributedSetX<CvMachine, Status> list;
      status = stream->route(sid) && stream->route(r.dispatch_time) && list.routeFastPath(*stream) &&
               stream->skiprecord();
      if (!status) return;
      r.step_id = sid.c_str();
      AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
      for (CvMachine* m = list.attrUiList().next(c); m; m = list.attrUiList().next(c)) {
        Status* st = list.attribute(c);
        if (!st) continue;
        if (r.state < 0) r.state = st->state();
        r.messages += std::string(m->name()) + " " + st->stateName() + "\n";
      }
      if (ScheddPeer* p = self()) p->lists_.add(r);
      status = send_ack(1);
    }
  };
  // Takes an accounting update (the step id and its status) and answers 1.
  class AcctIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      Status st;
      status = stream->route(sid) && st.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      if (ScheddPeer* p = self()) p->acct_.add(sid.c_str());
      status = send_ack(1);
    }
  };
  // Sends the step's executable to a starter that asks for it.
  class ExecutableIn : public ExecutableServerIn {
   protected:
    std::string executable() override {
      ScheddPeer* p = self();
      if (!p) return std::string();
      std::lock_guard<std::mutex> g(p->lock_);
      return p->executable_;
    }
  };
  std::mutex lock_;  // guards executable_
  std::string executable_;
  Recorder<Report> got_;
  Recorder<std::string> acct_;
  Recorder<Report> lists_;
};

// Plays the resource manager: keeps the size of each machine record (the
// opaque datum of StartdInfoTransaction 20) and counts the shutdown notices
// (StartdShutdownCmd 27); the daemon reads no answer to either.
class RecordPeer : public TestPeer<RecordPeer> {
 public:
  ~RecordPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(StartdInfoTransaction, "StartdInfo", CommandDriver<InfoIn>::run);
    commandTable->initCmd(StartdShutdownCmd, "StartdShutdown", CommandDriver<ShutdownIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  // The sizes of the records taken, in order of arrival.
  std::vector<int> sizes() { return records_.items(); }
  bool waitForRecords(size_t n, int ms) {
    return records_.waitFor([n](const std::vector<int>& got) { return got.size() >= n; }, ms);
  }
  int notices() { return static_cast<int>(notices_.items().size()); }
  bool waitForNotice(int ms) {
    return notices_.waitFor([](const std::vector<int>& got) { return !got.empty(); }, ms);
  }

 private:
  class InfoIn : public InboundTransAction {
   public:
    void do_command() override {
      std::string bytes;
      status = read_record_block(*stream, bytes);
      if (status)
        if (RecordPeer* p = self()) p->records_.add(static_cast<int>(bytes.size()));
    }
  };
  class ShutdownIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (status)
        if (RecordPeer* p = self()) p->notices_.add(1);
    }
  };
  Recorder<int> records_;
  Recorder<int> notices_;
};

// Whether the process runs (a zombie does not).
inline bool alive(pid_t pid) {
  process_tree::ProcStat st = process_tree::proc_stat(pid);
  return st.ok && st.state != 'Z';
}

inline int g_startd_port = 0;
inline int resolve_to_startd(const char*, int, string& host, int& port) {
  host = "127.0.0.1";
  port = g_startd_port;
  return 1;
}

inline CvMachine* local_machine() {
  Machine* m = Machine::get_machine(local_host_name().c_str());
  auto* c = dynamic_cast<CvMachine*>(m);
  if (m) m->rel_ref("startd test");
  return c;
}

// A job of one step for this machine, with one reference for the caller.
inline Job* make_job(const std::string& step_id, int dispatch, const std::string& job_class, bool checkpoint = false) {
  Job* j = Job::createNew();
  j->get_ref("startd test");
  j->id(string(step_id.substr(0, step_id.rfind('.')).c_str()));
  j->scheddHost(local_host_name());
  Step* s = Step::createNew();
  s->id(string(step_id.c_str()));
  s->dispatchTime(dispatch);
  s->jobKey(-1);
  s->_umask = "----W--W-";  // 022, as the submit side writes it
  // As the scheduling daemon sets it for a machine whose version it knows.
  s->setOldestCVVersion(CV_PROTOCOL_VERSION);
  s->stepVars().job_class = job_class.c_str();
  if (checkpoint) s->stepVars().checkpoint(StepVars::CHECKPOINT_YES);
  Status st;
  st.state(Status::STATE_PENDING);
  s->machines().add(*local_machine(), &st);
  auto* node = new Node;
  node->name(string("node0"));
  node->addMachine(*local_machine());
  s->addNode(node);
  j->addStep(s);
  return j;
}

// Runs talk as uid (groups cleared, gid and uid set to uid; uid 0 stays
// root) on a thread of its own (on_thread_as). What talk answers comes back:
// an int the daemon sent (from -10 up), or -100 - n when talk gave up at its
// step n; -101 when the identity could not be taken.
inline int as_uid(uid_t uid, const std::function<int()>& talk) {
  return on_thread_as<int>(uid, uid, -101, talk);
}

// Opens a command on a new connection as a client does: the preamble out,
// the daemon's answer read, then the route word (from the sender kind from
// to the execution daemon) and the command number; the stream is left
// encoding. 0, or the step that failed: -103 the preamble, -104 its answer,
// -105 the number.
inline int begin_command(CvStream& s, int from, int command) {
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str())) return -103;
  s.decode();
  int version = 0;
  if (!s.route(version) || !s.skiprecord()) return -104;
  s.encode();
  s.routeFlag(make_route_flag(from, CV_XactStartd, command));
  int number = command;
  return s.route(number) ? 0 : -105;
}

inline std::string job_bytes(Job* job) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  s.routeFlag(0x24000003);
  Element* e = job;
  if (!s.route(e) || !s.endofrecord(1)) return std::string();
  return out->bytes();
}

class StartdProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ASSERT_FALSE(dir.path().empty());
    schedd_port = schedd.start();
    ASSERT_GT(schedd_port, 0);
    startd_port = free_port();
    g_startd_port = startd_port;
    HierarchicalCommunique::setResolver(resolve_to_startd);
    mkdir(dir.file("execute").c_str(), 0755);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    // The starter stand-in: its argument vector, one line per start.
    write_file(dir.file("starter.sh"), "#!/bin/sh\necho \"$0 $*\" >> " + dir.file("starter.argv") + "\nexit 0\n");
    chmod(dir.file("starter.sh").c_str(), 0755);
  }
  void TearDown() override {
    kill_tree(pid);
    pid = -1;
    HierarchicalCommunique::setResolver(nullptr);
  }
  // A failed test shows the daemon's log, and with starters every starter
  // log; a suite's TearDown calls it first.
  void show_logs_on_failure(bool starters = false) {
    if (!HasFailure()) return;
    if (starters)
      ADD_FAILURE() << "startd log:\n" << read_file(log()) << "starter logs:\n" << starter_logs();
    else
      ADD_FAILURE() << "startd log:\n" << read_file(log());
  }
  // A starter stand-in of the suite's own: it logs its argument vector as
  // the default one does, a recovery starter (-r) ends at once, and any
  // other goes on with body.
  void write_starter(const std::string& body) {
    write_file(dir.file("starter.sh"), "#!/bin/sh\necho \"$0 $*\" >> " + dir.file("starter.argv") +
                                           "\nfor a in \"$@\"; do [ \"$a\" = -r ] && exit 0; done\n" + body);
    chmod(dir.file("starter.sh").c_str(), 0755);
  }
  // The pids a stand-in wrote to the file name of the test's directory,
  // one a line, in order.
  std::vector<int> pids_in(const std::string& name) {
    std::vector<int> all;
    std::istringstream in(read_file(dir.file(name)));
    for (int p; in >> p;) all.push_back(p);
    return all;
  }
  // The cluster configuration; extra lines replace nothing, they add.
  void configure(const std::string& extra = "", bool starter = true, bool release = true) {
    std::string cfg = "STARTD_STREAM_PORT = " + std::to_string(startd_port) + "\n" +
                      "STARTD_DGRAM_PORT = " + std::to_string(free_port()) + "\n" +
                      "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\n" +
                      "EXECUTE = " + dir.file("execute") + "\n" + "STARTD_LOG = " + log() + "\n" +
                      "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION\n";
    if (starter) cfg += "STARTER = " + dir.file("starter.sh") + "\n";
    if (release) cfg += "RELEASEDIR = " + dir.path() + "\n";
    cfg += extra;
    cfg += "[class batch]\npriority = 10\n";
    write_file(dir.file("cluster.cfg"), cfg);
  }
  // The real starter program instead of the stand-in, running as the
  // product account (root here); the starter knows the machines of the
  // step from the configuration.
  // extra goes into the cluster-wide part of the configuration.
  void configure_real_starter(const std::string& starter_debug = "D_FULLDEBUG", const std::string& extra = "") {
    write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    configure(std::string("STARTER = ") + CVR_STARTER_BIN + "\nSTARTER_LOG = " + dir.file("starter.log") +
                  "\nSTARTER_DEBUG = " + starter_debug + "\nCOMM = " + dir.path() + "\n" + extra + "[machine " +
                  local_host_name().c_str() + "]\n",
              false);
  }
  // Every starter log written so far (the private ones and the merged one).
  std::string starter_logs() {
    std::string all;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d))
        if (!strncmp(e->d_name, "starter.log", 11)) all += read_file(dir.file(e->d_name));
      closedir(d);
    }
    return all;
  }
  std::string log() const { return dir.file("startd.log"); }
  // Whether the scheduling daemon hears a report of state for the step.
  bool reported(const std::string& sid, int state, int ms = 30000) {
    return schedd.waitForAny([&](const Report& r) { return r.step_id == sid && r.state == state; }, ms);
  }
  // Environment variables the daemon is started with, beyond this
  // process's own (set in the daemon's process only).
  std::vector<std::pair<std::string, std::string>> daemon_env;
  void start(std::vector<std::string> args = {}) {
    last_args_ = args;
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      for (const auto& v : daemon_env) setenv(v.first.c_str(), v.second.c_str(), 1);
      FILE* err = freopen(dir.file("startd.err").c_str(), "w", stderr);
      (void)err;
      FILE* out = freopen(dir.file("startd.out").c_str(), "w", stdout);
      (void)out;
      std::vector<std::string> all{"Corva_startd", "-f", "-c", dir.path()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CVR_STARTD_BIN, argv.data());
      _exit(127);
    }
  }
  // The exit code of a daemon that ends by itself, or -1.
  int exit_code(int ms = 30000) {
    int code = child_exit_code(pid, ms);
    if (code >= 0) pid = -1;
    return code;
  }
  bool log_has(const std::string& text, int ms = 30000) { return file_has(log(), text, ms); }
  // Starts the daemon again for the next case of a table, the last case's
  // daemon gone: its old log removed, so that running() waits for the new
  // one. Whether it runs.
  bool start_afresh() {
    unlink(log().c_str());
    start();
    return running();
  }
  // Waits until the daemon listens. One that said its port was taken (by a
  // program outside the tests) is started again, with the same arguments,
  // on a new port.
  bool running() {
    for (int attempt = 1;; ++attempt) {
      int taken = 0;
      bool said = eventually(
          [&] {
            std::string text = read_file(log());
            taken = taken_port(text);
            return taken || ended(pid) || text.find("listening on port") != std::string::npos;
          },
          60000);
      if (!taken || attempt == 3) {
        if (!said || taken || !log_has("listening on port", 0)) return false;
        break;
      }
      wait_child(pid, nullptr, 30000);
      pid = -1;
      unlink(log().c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      if (startd_port == taken) startd_port = g_startd_port = fresh;
      start(last_args_);
    }
    return eventually(
        [&] {
          CvSocket s(AF_INET, SOCK_STREAM);
          return s.connect("127.0.0.1", startd_port, 1000) == 0;
        },
        30000);
  }
  // A client connection to the daemon: its stream port, or the unix
  // socket at unix_path when one is given. Reads and writes give up after
  // timeout_ms; null when it cannot connect within five seconds.
  std::unique_ptr<CvStream> open_connection(int timeout_ms, const std::string& unix_path = "") {
    auto* sock = new CvSocket(unix_path.empty() ? AF_INET : AF_UNIX, SOCK_STREAM);
    int rc = unix_path.empty() ? sock->connect("127.0.0.1", startd_port, 5000)
                               : sock->connectUnix(unix_path.c_str(), 5000);
    if (rc != 0) {
      delete sock;
      return nullptr;
    }
    sock->setTimeouts(timeout_ms, timeout_ms);
    return std::make_unique<CvStream>(sock);
  }
  // Sends a request of command that carries only a step id, from the
  // sender kind from, on a new connection (open in s afterwards, decoding
  // for the answer). 0, or the step that failed: -102 no connection,
  // begin_command's, -105 the step id.
  int send_step_request(std::unique_ptr<CvStream>& s, int from, int command, const std::string& step_id) {
    s = open_connection(10000);
    if (!s) return -102;
    if (int failed = begin_command(*s, from, command)) return failed;
    string sid(step_id.c_str());
    if (!s->route(sid) || !s->endofrecord(1)) return -105;
    s->decode();
    return 0;
  }
  // Sends command from the sender kind from on a new connection, on this
  // thread; body writes the request's fields (none when null). 0, or the
  // step that failed: -102 no connection, begin_command's, -105 the body.
  int send_request(int command, const std::function<bool(CvStream&)>& body, int from) {
    std::unique_ptr<CvStream> s = open_connection(10000);
    if (!s) return -102;
    if (int failed = begin_command(*s, from, command)) return failed;
    if ((body && !body(*s)) || !s->endofrecord(1)) return -105;
    int eot = EOCMD;
    s->route(eot);
    s->endofrecord(1);
    return 0;
  }
  // send_request as uid (as_uid): 0, or a value below -99.
  int send_order(int command, uid_t uid = 0, const std::function<bool(CvStream&)>& body = nullptr,
                 int from = CV_XactMaster) {
    return as_uid(uid, [&] { return send_request(command, body, from); });
  }
  // The master's notice that a manager (CMnotifyCmd, RegMgrNotifyCmd) now
  // runs on host, sent as the master of this machine sends it; 0, or
  // send_request's failure.
  int master_notice(int command, const std::string& host) {
    return send_request(
        command,
        [&](CvStream& s) {
          string name(host.c_str());
          return s.route(name);
        },
        CV_XactMaster);
  }
  // Sends JobStartCmd 3 with job; the answer, or a value below -99.
  int send_direct(Job* job) {
    std::unique_ptr<CvStream> s = open_connection(15000);
    if (!s) return -100;
    if (int failed = begin_command(*s, CV_XactSchedd, JobStartCmd)) return failed + 2;
    Element* e = job;
    if (!s->route(e) || !s->endofrecord(1)) return -103;
    s->decode();
    int ack = 0;
    if (!s->route(ack) || !s->skiprecord()) return -104;
    s->encode();
    int eot = EOCMD;
    s->route(eot);
    s->endofrecord(1);
    return ack;
  }
  // Sends data down a hierarchical message from the scheduling daemon to
  // this node (the message owns data); the number of machines it could not
  // reach.
  int send_down(HierarchicalData* data) {
    auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    hc->get_ref("startd test");
    hc->destination(local_host_name().c_str());
    hc->setOriginator(local_host_name().c_str());
    hc->setData(data);
    int failed = hc->send(true);
    hc->rel_ref("startd test");
    return failed;
  }
  // Sends the job's start order down a hierarchical message to this node;
  // the number of machines it could not reach.
  int send_hierarchical(Job* job) {
    auto* order = new JobStartOrder(0);
    Job::cursor_t c = nullptr;
    order->setStepId(job->getFirstJobStep(c)->id());
    order->set_oldest_cv_version(CV_PROTOCOL_VERSION);
    std::string bytes = job_bytes(job);
    order->get_job_buffer().assign(bytes.begin(), bytes.end());
    return send_down(order);
  }
  std::string argv_log() { return read_file(dir.file("starter.argv")); }
  std::string expected_argv(const std::string& step_id) {
    return dir.file("starter.sh") + " Corva_starter -p 231 -s " + step_id + " -c " + dir.path() + "\n";
  }

  MungeDaemon munge;
  TempDir dir{"startdsys"};
  ScheddPeer schedd;
  int schedd_port = 0;
  int startd_port = 0;
  std::vector<std::string> last_args_;
  pid_t pid = -1;
};

}  // namespace startd_test
