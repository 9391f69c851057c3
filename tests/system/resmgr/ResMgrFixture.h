// The resource manager as a running program, for the system tests of this
// folder. ResMgrFixture makes a temporary cluster directory with its master
// configuration file, starts a private MUNGE daemon that proves who the
// test's connections are, writes the cluster configuration and starts
// Corva_resource_mgr on a free loopback port; every wait is bounded, and a
// failed test prints the program's log. The program is killed when the test
// ends. ResMgrClient is one connection to it (ScheddClient's connection and
// preamble) with the transactions the daemons and clients of the tests send;
// each answers false, or -1000 for an answer integer, when the conversation
// broke.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "api/common/AddJobRmEvent.h"
#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "fwork/tests/MungeFixture.h"
#include "config/tests/MachineRecordDatum.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "tests/system/common/ScheddClient.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

// A job of scheduling host 127.0.0.5 owned by owner, one step per state
// (ids "<id>.0", "<id>.1", ...), as the job events enter them. The caller
// holds no reference yet.
inline Job* event_job(const char* id, const char* owner, const std::vector<Step::state_code>& states) {
  Job* j = Job::createNew();
  j->id(string(id));
  j->scheddHost(string("127.0.0.5"));
  auto* c = new Credential;
  c->userName(string(owner));
  j->credential(c);
  for (size_t i = 0; i < states.size(); ++i) {
    Step* s = Step::createNew();
    s->id(string::format("%s.%d", id, static_cast<int>(i)));
    s->state(states[i]);
    j->addStep(s);
  }
  return j;
}

class ResMgrClient : public ScheddClient {
 public:
  // host: the machine the connection claims to come from.
  ResMgrClient(int port, const char* host) : ScheddClient(port, host) {}

  // Sends cmd with what body writes; no answer is read.
  template <typename Body>
  bool tell(int cmd, Body body) {
    return command(cmd) && body(stream()) && stream().endofrecord(1);
  }
  // Sends cmd with what body writes, then reads one int.
  template <typename Body>
  int ask(int cmd, Body body) {
    int answer = -1000;
    if (!tell(cmd, body) || !readInt(answer)) return -1000;
    return answer;
  }
  // A scheduling daemon's reset (22): its job-key range.
  int reset() {
    return ask(ScheddResetCmd, [](CvStream&) { return true; });
  }
  // A job event (210); the answer int.
  int event(Context* e) {
    e->get_ref("test");
    int rc = ask(RmApiEventCmd, [e](CvStream& st) {
      int type = e->sub_type();
      return st.route(type) && e->routeFastPath(st);
    });
    e->rel_ref("test");
    return rc;
  }
  // The execution daemon's report (20): no instance element, then the
  // machine, in full or with only its changed fields. No answer.
  bool startdReport(CvMachine& m, bool full = true) {
    auto* out = new BufferFileDesc;
    CvStream buf(out);
    buf.encode();
    Element* none = nullptr;
    if (!buf.route(none) || !put_machine_record(buf, m, full) || !buf.endofrecord(1)) return false;
    return sendDatum(StartdInfoTransaction, out->bytes());
  }
  // cmd with one opaque datum; no answer.
  bool sendDatum(int cmd, std::string bytes) {
    return tell(cmd, [&](CvStream& st) {
      char* p = bytes.data();
      int len = static_cast<int>(bytes.size());
      return st.route_bytes(p, len);
    });
  }

  // A query with the parameters record that write_parms writes: the objects
  // answered (released by the caller) and the ending integer; false when
  // the answer did not end with one.
  template <class Write>
  bool query(int cmd, Write write_parms, std::vector<Element*>& got, int& ending) {
    if (!tell(cmd, write_parms)) return false;
    stream().decode();
    for (int i = 0; i < 10000; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(stream(), e) || !e) return false;
      int v = 0;
      if (e->type() == CV_IntegerType && e->to_int(v)) {
        release_element(e);
        ending = v;
        return stream().skiprecord();
      }
      got.push_back(e);
    }
    return false;
  }
  // The same with the parameters q (the caller keeps its reference).
  bool query(int cmd, QueryParms* q, std::vector<Element*>& got, int& ending) {
    return query(
        cmd,
        [q](CvStream& s) {
          Element* e = q;
          return s.route(e) != 0;
        },
        got, ending);
  }
  // The same with parameters of these flags, naming user.
  bool query(int cmd, int flags, const char* user, std::vector<Element*>& got, int& ending) {
    auto* q = new QueryParms(CMD_FROM_USER);
    q->get_ref("test");
    q->Flag = flags;
    q->Name = string(user);
    bool ok = query(cmd, q, got, ending);
    q->rel_ref("test");
    return ok;
  }
};

class ResMgrFixture : public ::testing::Test {
 protected:
  // tag: the prefix of the temporary cluster directory.
  explicit ResMgrFixture(const char* tag) : dir(tag) {}

  void SetUp() override {
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    port = free_port();
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
    if (HasFailure()) std::cerr << "resource manager log:\n" << read_file(log()) << "\n";
    Machine::clearRegistry();
  }

  // Writes the cluster configuration: the resource manager on port with
  // admin as administrator, logging in full, then rest (further keys, then
  // the stanzas).
  void write_config(const std::string& admin, int master_port, int schedd_port, const std::string& rest) {
    std::ofstream(dir.file("cluster.cfg")) << "CORVA_ADMIN = " << admin << "\n"
                                           << "RESOURCE_MANAGER_LIST = 127.0.0.1\n"
                                           << "RESOURCE_MANAGER_STREAM_PORT = " << port << "\n"
                                           << "MASTER_STREAM_PORT = " << master_port << "\n"
                                           << "SCHEDD_STREAM_PORT = " << schedd_port << "\n"
                                           << "SPOOL = " << dir.file("spool") << "\n"
                                           << "RESOURCE_MGR_LOG = " << log() << "\n"
                                           << "RESOURCE_MGR_DEBUG = D_FULLDEBUG\n"
                                           << rest;
  }
  // Starts the program on the written configuration.
  void spawn() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::string comm = dir.path();
      execl(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", "-f", "-c", comm.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Waits until a connection is answered: a daemon start under a sanitizer
  // on a busy machine takes many times what it takes on a quiet one.
  // A daemon that said its port was taken (by a program outside the tests)
  // is started again on a new port.
  void await_listening() {
    for (int attempt = 1;; ++attempt) {
      int taken = 0;
      bool answered = eventually(
          [this, &taken] {
            taken = taken_port(read_file(log()));
            return taken || ended(pid) || ResMgrClient(port, "127.0.0.9").ok();
          },
          60000);
      if (!taken || attempt == 3) {
        if (!answered || taken || ended(pid)) FAIL() << "the resource manager does not listen on port " << port;
        return;
      }
      wait_child(pid, nullptr, 30000);
      pid = -1;
      unlink(log().c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      if (port == taken) port = fresh;
      spawn();
      if (HasFatalFailure()) return;
    }
  }
  void launch() {
    spawn();
    if (!HasFatalFailure()) await_listening();
  }
  // Enters the two jobs the query tests ask about, as the scheduling daemon of
  // 127.0.0.5 does: 127.0.0.5.1 of alice (a running and an idle step) and
  // 127.0.0.5.2 of bob (a held step). The program answers an event before
  // it applies it, and a query comes on another connection: the jobs are
  // waited for in the log, where each applied event is noted.
  void enter_jobs() {
    const std::string applied = "received event CVR_JOB_ADD_EVENT";
    const int before = count_in_log(applied);
    ResMgrClient schedd(port, "127.0.0.5");
    ASSERT_TRUE(schedd.ok());
    auto* a = new AddJobRmEvent;
    a->job(event_job("127.0.0.5.1", "alice", {Step::STATE_RUNNING, Step::STATE_IDLE}));
    ASSERT_EQ(schedd.event(a), 0);
    auto* b = new AddJobRmEvent;
    b->job(event_job("127.0.0.5.2", "bob", {Step::STATE_HOLD}));
    ASSERT_EQ(schedd.event(b), 0);
    ASSERT_TRUE(eventually([&] { return count_in_log(applied) >= before + 2; }, 30000)) << read_file(log());
  }
  // How often text is in the program's log.
  int count_in_log(const std::string& text) {
    std::string all = read_file(log());
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // SIGTERM; the exit code, or -1 when the program did not end in time.
  int stop() {
    kill(pid, SIGTERM);
    int code = child_exit_code(pid, 60000);
    if (code >= 0) pid = -1;
    return code;
  }

  std::string log() const { return dir.file("resmgr.log"); }
  bool log_has(const std::string& text, int ms = 30000) { return file_has(log(), text, ms); }

  MungeDaemon munge;
  TempDir dir;
  int port = 0;
  pid_t pid = -1;
};
