// The status manager: the step and task states it gives at each event of the
// step's life, when it reports to the execution daemon and in what form
// (byte for byte, to a daemon played on raw bytes on the starter's unix
// socket), the status-file records a recovery starter reads, the decision
// about the start-up mail, and what a failed report does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "sdo/testing/WireBytes.h"
#include "spool/StatusFile.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StarterStatusOutboundTransaction.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/Event.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

using wire_bytes::ints;
using wire_bytes::xstr;

// Drives a StatusMgr by calling its event methods directly, with short shell scripts as the
// children whose ends it evaluates. make() builds the job, the step, its status file and the
// manager, and has to run before sm, st or instances are used. Effects are looked for in the
// step's Status, in the records that RawStartd received, and in the status file on disk. Tests
// that loop over cases delete mgr and clear instances before the next make(), and replace startd
// where a row counts its own reports.
constexpr char kStep[] = "h1.42.0";
// In milliseconds, as poll takes it; bounds the wait for a child as well as each silence on a
// socket.
constexpr int kBoundMs = 10000;

// One manager for the whole program: the signal thread may still look at it
// after a test has ended.
ProcessMgr* manager() {
  static ProcessMgr* m = new ProcessMgr;
  // Set at each call, not just at the first, so it also replaces a manager that someone else has
  // put there.
  ProcessQueuedInterrupt::process_manager = m;
  return m;
}

// A child of the step that only ends: no initialiser, no exit handler.
class EndedChild : public StarterProcess {
 public:
  explicit EndedChild(process_type t) : StarterProcess(t, nullptr) {}
  ~EndedChild() override { detach(); }
  void initialize() override {}
  // Nothing to do here: run_child learns of the end through its event.
  void terminated() override {}
  bool run(const char* script);
};

// Runs /bin/sh -c script for p and waits for its end.
bool run_child(Process& p, const char* script) {
  // The child's end posts this local event, so the function must not return while a started child
  // could still do so.
  Event ev;
  // In the scripts $$ is the shell's own pid, so "kill -9 $$" ends this very child by a signal and
  // the record sees a signal, not an exit code.
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
  if (p.spawnv(&ev, 0, nullptr, "/bin/sh", argv) <= 0) return false;
  int status = 0;
  // status is only the place wait() needs; the tests read the result from the record with
  // exitStatus().
  if (ev.wait(kBoundMs, &status) == 1) return true;
  // Not left running past the test: killed, and its end (which posts ev)
  // awaited.
  kill(p.getPid(), SIGKILL);
  ev.wait(kBoundMs, &status);
  return false;
}

// The same for a task instance's process.
class EndedTask : public TaskProcess {
 public:
  // Has no manager, so the instance is the one thing of the step that it is tied to.
  EndedTask(process_type t, TaskInstance* ti) : TaskProcess(t, nullptr, ti) {}
  ~EndedTask() override { detach(); }
  void initialize() override {}
  void terminated() override {}
};

bool EndedChild::run(const char* script) {
  return run_child(*this, script);
}

bool read_full(int fd, char* buf, size_t n) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    // The bound holds for each wait and not for the whole read: a peer that keeps sending may take
    // longer in all, a silent one fails after kBoundMs.
    if (poll(&p, 1, kBoundMs) <= 0) return false;
    ssize_t r = read(fd, buf, n);
    // 0 means that the peer closed the connection. In the middle of a record that is as much a
    // failure as an error is.
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One XDR record: its fragments' bytes without their marks.
bool read_record(int fd, std::string& body) {
  body.clear();
  for (;;) {
    unsigned char mark[4];
    if (!read_full(fd, reinterpret_cast<char*>(mark), 4)) return false;
    // Four bytes, highest first. The top bit marks the last fragment and the other 31 give its
    // length: 80 00 00 04 is a last fragment of four bytes. The bytes are made unsigned before the
    // shift, so that the top bit does not land in the sign of an int.
    unsigned m = (unsigned{mark[0]} << 24) | (unsigned{mark[1]} << 16) | (unsigned{mark[2]} << 8) | mark[3];
    std::string part(m & 0x7fffffffu, '\0');
    // A fragment may be empty; it adds nothing, but its mark can still end the record.
    if (!part.empty() && !read_full(fd, &part[0], part.size())) return false;
    body += part;
    if (m & 0x80000000u) return true;
  }
}

bool write_record(int fd, const std::string& body) {
  // The whole body goes out as one last fragment, so a body of four bytes gets the mark
  // 0x80000004.
  std::string rec = ints({static_cast<int>(0x80000000u | body.size())}) + body;
  // A short write counts as a failure and is not continued; the answers sent here are single ints.
  return write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
}

// The execution daemon's end of the starter's unix stream socket, on raw
// bytes: it answers the connection preamble, keeps the body of every
// command record and answers it with 1. With `closing` set it drops every
// connection as soon as it is made.
class RawStartd {
 public:
  explicit RawStartd(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // bind fails on a name that already exists. When a test replaces startd, the new object is
    // built while the old one still holds its socket at the same path, so the name has to be freed
    // here.
    unlink(path.c_str());
    // Listening starts before the thread does, so a connection made right after construction waits
    // in the queue and is not refused.
    ok = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
    if (ok) thread_ = std::thread([this] { serve(); });
  }
  ~RawStartd() {
    // serve() looks at the flag at least every 50 ms while idle; a conversation under way is
    // finished first. The socket is closed after the join, so the thread does not poll a closed
    // descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // The socket file is left in place: by now the path may belong to the object that replaced
    // this one.
    if (fd_ >= 0) close(fd_);
  }
  std::vector<std::string> records() {
    // Copied under the lock, since the serving thread may add to the list meanwhile.
    std::lock_guard<std::mutex> g(m_);
    return records_;
  }
  int connections() const { return connections_; }

  bool ok = false;
  // Atomic because a test switches it while the serving thread is running.
  std::atomic<bool> closing{false};

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop notice stop_ when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Counted before closing is looked at, so dropped connections are included; the test of the
      // failed report relies on that.
      ++connections_;
      if (!closing) talk(c);
      close(c);
    }
  }
  void talk(int c) {
    std::string body;
    // The first record of a connection is the preamble. It is answered with the protocol version
    // and not kept, so it does not count as a report.
    if (!read_record(c, body) || !write_record(c, ints({CV_PROTOCOL_VERSION}))) return;
    while (read_record(c, body)) {
      if (body == ints({0})) return;  // the queue's end of transmission
      {
        std::lock_guard<std::mutex> g(m_);
        // Kept before the answer is sent: once the sender has its answer, the record can already
        // be counted, and the tests need no wait after a report.
        records_.push_back(body);
      }
      if (!write_record(c, ints({1}))) return;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::vector<std::string> records_;
  std::thread thread_;
};

// A manager whose step, status file and status manager are the test's own,
// whatever the base makes of them.
class TestMgr : public JobMgr {
 public:
  explicit TestMgr(Job* j) : JobMgr(j) {
    // What the base constructor made is deleted before the pointers are set anew, or it would be
    // lost.
    delete status_mgr;
    delete status_file;
    Job::cursor_t c = nullptr;
    the_step = j->getFirstJobStep(c);
    status_file = new StatusFile(string(kStep));
    // Built last because it takes the step and the file; the destructor deletes it first for the
    // same reason.
    status_mgr = new StatusMgr(the_step, status_file, this);
    comp_name = "Corva_starter";
  }
  ~TestMgr() override {
    delete status_mgr;
    delete status_file;
    // The base destructor runs after this one and must not find pointers to deleted objects.
    status_mgr = nullptr;
    status_file = nullptr;
  }
  int jobType() override { return 0; }
  // Counts the mail in place of sending it, so the decision can be tested without a mail system.
  void sendStartupMail() override { ++mails; }
  int mails = 0;
};

class StatusMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    manager();
    set_local_host_name("node1");
    auto* cluster = new CvCluster;
    // Both directories are the test's own, so the starter finds the daemon's socket and the status
    // file under dir.
    cluster->set_string(CV_VarCommDirectory, string(dir.path().c_str()));
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    // These four paths serve only as names in the expected messages. Nothing is run from them; the
    // scripts of the cases stand in for the programs.
    cluster->set_string(CV_VarCvClusterJobProlog, string("/site/prolog"));
    cluster->set_string(CV_VarCvClusterJobUserProlog, string("/site/user_prolog"));
    cluster->set_string(CV_VarCvClusterJobEpilog, string("/site/epilog"));
    cluster->set_string(CV_VarCvClusterJobUserEpilog, string("/site/user_epilog"));
    CvConfig::set_this_cluster(cluster);
    // Placed in the configured directory under the name the starter connects to, and listening
    // before the Starter is built.
    startd = std::make_unique<RawStartd>(dir.file("startd_unix_stream"));
    ASSERT_TRUE(startd->ok);
    starter = std::make_unique<Starter>();
  }
  void TearDown() override {
    // Null in a test that never called make(), where the delete does nothing. The manager goes
    // while the starter, the daemon and the configuration still exist.
    delete mgr;
    starter.reset();
    startd.reset();
    CvConfig::set_this_cluster(nullptr);
  }

  // A step of one node and one task with n instances (ids 0 .. n-1), its
  // manager and its status file; the step is initialised.
  void make(int n) {
    Job* job = Job::createNew();
    // Held before the job is passed to the manager, as in a job that arrives from outside.
    job->get_ref("test");
    Step* step = Step::createNew();
    step->_id = kStep;
    auto* node = new Node;
    auto* task = new Task;
    for (int i = 0; i < n; ++i) {
      auto* ti = new TaskInstance;
      ti->id(i);
      ti->index(i);
      task->addTaskInstance(ti);
      // Added to and not rebuilt: a second make() without clear() would leave instances[0]
      // pointing into the step before.
      instances.push_back(ti);
    }
    node->addTask(task);
    step->addNode(node);
    job->addStep(step);
    mgr = new TestMgr(job);
    // Each step starts on a fresh status file.
    unlink(dir.file(std::string("job_status.") + kStep).c_str());
    ASSERT_EQ(mgr->status_file->create(), StatusFile::STATUS_FILE_OK);
    sm = mgr->status_mgr;
    // Comes after create(), so that the file exists when the step is initialised, and before
    // statusRec(), whose Status the tests then read and set directly.
    sm->stepInitialization();
    st = sm->statusRec();
    ASSERT_NE(st, nullptr);
  }
  // Counts command records only; the preamble and the end of transmission are not in the list.
  int reports() { return static_cast<int>(startd->records().size()); }
  // The state int of the last report (the first field of its status).
  int reported_state() {
    std::vector<std::string> r = startd->records();
    // Only the lengths matter here: one int for the command and the encoded step id stand before
    // the status, so its first field begins at this offset.
    size_t at = ints({63}).size() + xstr(kStep).size();
    // -1 for no report or one too short to hold the field.
    if (r.empty() || r.back().size() < at + 4) return -1;
    const auto* b = reinterpret_cast<const unsigned char*>(r.back().data() + at);
    return static_cast<int>((unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3]);
  }
  bool has_message(const char* text) {
    for (int i = 0; i < st->messages().size(); ++i)
      if (strstr(st->messages()[i].c_str(), text)) return true;
    return false;
  }
  StatusFile reader() {
    // A separate object on the same path reads what is on disk and not what the manager holds in
    // memory, as a recovery starter would.
    return StatusFile(StatusFile::by_path, string(dir.file(std::string("job_status.") + kStep).c_str()));
  }

  TempDir dir{"statusmgr"};
  std::unique_ptr<RawStartd> startd;
  std::unique_ptr<Starter> starter;
  // Owned by the fixture. sm and st point to objects that belong to it and its step, so they go
  // stale with the delete and are valid again only after make().
  TestMgr* mgr = nullptr;
  StatusMgr* sm = nullptr;
  Status* st = nullptr;
  std::vector<TaskInstance*> instances;
};

TEST_F(StatusMgrTest, SetupCompleteReportsTheReadyStepByteForByte) {
  make(2);
  EXPECT_EQ(st->statusFile(), mgr->status_file) << "the status file is bound at initialisation";
  ASSERT_EQ(sm->setupComplete(), 0);
  EXPECT_EQ(st->state(), Status::STATE_READY);
  for (TaskInstance* ti : instances) EXPECT_EQ(ti->state(), TaskInstance::STATE_READY);

  std::vector<std::string> r = startd->records();
  ASSERT_EQ(r.size(), 1u);
  Status copy;
  // A copy is encoded, so the step's own record plays no part in producing the expected bytes.
  copy = *st;
  std::string fast = wire_bytes::encode_record([&](CvStream& s) { return copy.routeFastPath(s); });
  // Command, step id, then the status: state READY, old state IDLE, no
  // message level, ...
  EXPECT_EQ(r[0], ints({JobStatusCmd}) + xstr(kStep) + fast);
  // Three ints of four bytes each make up the first 12 bytes.
  EXPECT_EQ(fast.substr(0, 12), ints({Status::STATE_READY, Status::STATE_IDLE, Status::MSG_NONE}));
}

TEST_F(StatusMgrTest, AReportThatCannotBeDeliveredIsQueuedOnceMoreThenFails) {
  make(1);
  // The connection is still accepted and only then dropped, so the failure comes in the exchange
  // and not in connecting.
  startd->closing = true;
  EXPECT_EQ(sm->setupComplete(), 1);
  // Four tries on the first queue, four more on the rebuilt one.
  EXPECT_EQ(startd->connections(), 8);
  EXPECT_EQ(reports(), 0);
}

TEST_F(StatusMgrTest, GivingUpDependsOnTheDestination) {
  struct Case {
    const char* what;
    bool unix_socket;
    Starter::return_code status;
    int retry_count_after;
  } cases[] = {
      {"the daemon's unix socket: once more on a new queue", true, Starter::RC_RETRY, 0},
      {"an internet destination: given up", false, Starter::RC_FAIL, 4},
  };
  for (const Case& c : cases) {
    // Neither destination has to answer: the test calls reInit itself and plays the queue's part
    // in counting failed tries.
    MachineQueue* q = c.unix_socket ? new MachineQueue("/nonexistent/startd", SockStream)
                                    : new MachineQueue("127.0.0.1", 9, SockStream, AfInet);
    StarterStatusOutboundTransaction t(nullptr, nullptr);
    t.enqueued(q);
    // Both rows use the same starter, so the result of the first must not stand for the second.
    starter->cmd_status = Starter::RC_OK;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(t.reInit(i), OutboundTransAction::RETRY) << c.what;
    // Tries 1 to 3 are repeated and the fourth leaves the queue in both rows. For the unix socket
    // the count goes back to 0 and RC_RETRY asks for a new queue; for the internet address it
    // stays at 4 with RC_FAIL.
    EXPECT_EQ(t.reInit(4), OutboundTransAction::DEQUEUE) << c.what;
    EXPECT_EQ(starter->cmd_status, c.status) << c.what;
    EXPECT_EQ(t.retry_count, c.retry_count_after) << c.what;
    // The transaction outlives the queue in this scope, so it is taken off before the queue's
    // reference is released.
    t.dequeued();
    q->rel_ref();
  }
}

TEST_F(StatusMgrTest, PrologEndDecidesWhetherTheStepGoesOn) {
  struct Case {
    const char* what;
    bool user;
    const char* script;
    bool startup_failed;
    bool terminated_before;
    bool goes_on;
    Status::state_code state;
    // Null where no message may be left: after success, when the start had already failed, and
    // when the step had already been ended. The wording differs by kind: "terminated with a
    // signal" for the prolog, "was terminated by a signal" for the user's.
    const char* message;
  } cases[] = {
      {"prolog exits 0", false, "exit 0", false, false, true, Status::STATE_READY, nullptr},
      {"prolog exits 3", false, "exit 3", false, false, false, Status::STATE_REMOVED,
       "Corva_starter: The prolog program, /site/prolog, exited with an exit status of 3.\n"},
      {"prolog killed", false, "kill -9 $$", false, false, false, Status::STATE_REMOVED,
       "Corva_starter: The prolog program, /site/prolog, terminated with a signal 9.\n"},
      {"user prolog killed", true, "kill -9 $$", false, false, false, Status::STATE_REMOVED,
       "Corva_starter: The prolog program, /site/user_prolog, was terminated by a signal 9.\n"},
      {"user prolog exits 2", true, "exit 2", false, false, false, Status::STATE_REMOVED,
       "Corva_starter: The prolog program, /site/user_prolog, exited with an exit status of 2.\n"},
      {"prolog could not start", false, "exit 0", true, false, false, Status::STATE_REMOVED, nullptr},
      {"an order ended the step meanwhile", false, "exit 3", false, true, false, Status::STATE_REJECTED,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete mgr;
    instances.clear();
    make(1);
    // A step that is already REJECTED keeps that state even though the script exits with 3, which
    // would otherwise make it REMOVED.
    st->_state = c.terminated_before ? Status::STATE_REJECTED : Status::STATE_READY;
    // Set by hand to what a failed start leaves behind. The child of this row exits with 0, so the
    // refusal to go on can only come from this mark.
    if (c.startup_failed) (c.user ? sm->ue_prolog_ran : sm->prolog_ran) = StatusMgr::STARTUP_FAILURE;
    EndedChild p(c.user ? StarterProcess::UE_PROLOG : StarterProcess::PROLOG);
    ASSERT_TRUE(p.run(c.script));
    bool go_on = c.user ? sm->uePrologComplete(&p, &mgr->env) : sm->prologComplete(&p, &mgr->env);
    EXPECT_EQ(go_on, c.goes_on);
    EXPECT_EQ(st->state(), c.state);
    EXPECT_EQ(st->messages().size(), c.message ? 1 : 0);
    if (c.message && st->messages().size() == 1) {
      EXPECT_STREQ(st->messages()[0].c_str(), c.message);
      EXPECT_EQ(st->messageLevel(), Status::MSG_ERROR);
    }
    StatusMgr::prolog_state ran = c.user ? sm->uePrologRan() : sm->prologRan();
    EXPECT_EQ(ran, c.startup_failed ? StatusMgr::STARTUP_FAILURE : StatusMgr::PROGRAM_COMPLETED);
    if (!c.startup_failed) {
      EXPECT_EQ(c.user ? sm->uePrologExitStatus() : sm->prologExitStatus(), p.exitStatus());
      EXPECT_GT(st->stepUsage().value(8), 0) << "the child's minor faults are in the step's usage";
    }
  }
  // startd is the same for all rows, so this covers every one of them.
  EXPECT_EQ(reports(), 0) << "a prolog's end is reported with the step's end";
}

TEST_F(StatusMgrTest, EpilogEndLeavesAMessageAndTheStateAlone) {
  struct Case {
    const char* what;
    bool user;
    const char* script;  // null: no epilog of that kind is configured
    const char* message;
  } cases[] = {
      {"epilog exits 0", false, "exit 0", nullptr},
      {"epilog exits 4", false, "exit 4",
       "Corva_starter: The epilog program, /site/epilog, exited with an exit status of 4.\n"},
      {"user epilog killed", true, "kill -9 $$",
       "Corva_starter: The epilog program, /site/user_epilog, was terminated by a signal 9.\n"},
      {"no epilog", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete mgr;
    instances.clear();
    make(1);
    st->_state = Status::STATE_COMPLETED;
    // Starting the prolog is what records that an epilog will be due; without it the 0 expected
    // below would prove nothing.
    c.user ? sm->uePrologProcessingStarted() : sm->prologProcessingStarted();
    EndedChild p(c.user ? StarterProcess::UE_EPILOG : StarterProcess::EPILOG);
    if (c.script) {
      ASSERT_TRUE(p.run(c.script));
    }
    // With no epilog configured, the manager is told of the end with a null process. The mark
    // still has to be cleared, or a recovery starter would look for a run that is not due.
    StarterProcess* ended = c.script ? &p : nullptr;
    c.user ? sm->ueEpilogComplete(ended) : sm->epilogComplete(ended);
    EXPECT_EQ(c.user ? sm->runUeEpilog() : sm->runEpilog(), 0);
    // Starts at -1, so the 0 below must have been read from the file.
    int flag = -1;
    EXPECT_EQ(reader().restore(c.user ? StatusFile::RUN_UE_EPILOG : StatusFile::RUN_EPILOG, flag),
              StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(flag, 0) << "the recovery starter need not run it again";
    EXPECT_EQ(st->state(), Status::STATE_COMPLETED);
    ASSERT_EQ(st->messages().size(), c.message ? 1 : 0);
    if (c.message) {
      EXPECT_STREQ(st->messages()[0].c_str(), c.message);
    }
  }
}

TEST_F(StatusMgrTest, StartupFailureAnswersTheStateToEndTheStepWith) {
  struct Case {
    StarterProcess::process_type type;
    int tasks_started;
    Status::state_code answer;
    // In the rows with -1 the process still names the instance, so these show that the type of
    // process decides whether it is touched.
    int instance_state;  // -1: the instance is left alone
    bool message;
  } cases[] = {
      {StarterProcess::PROLOG, 0, Status::STATE_REJECTED, -1, false},
      {StarterProcess::UE_PROLOG, 0, Status::STATE_REJECTED, -1, false},
      {StarterProcess::CHECK_PRIV, 0, Status::STATE_REJECTED, -1, false},
      {StarterProcess::MASTER_TASK, 1, Status::STATE_REJECTED, TaskInstance::STATE_REJECTED, false},
      {StarterProcess::TASK, 2, Status::STATE_REMOVED, TaskInstance::STATE_REMOVED, false},
      {StarterProcess::EPILOG, 0, Status::STATE_COMPLETED, -1, true},
      {StarterProcess::UE_EPILOG, 0, Status::STATE_COMPLETED, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    delete mgr;
    instances.clear();
    make(1);
    sm->tasks_started = c.tasks_started;
    // RUNNING is none of the states the table expects to be set, so an instance left alone can be
    // told from a changed one.
    instances[0]->state(TaskInstance::STATE_RUNNING);
    EndedTask p(c.type, instances[0]);
    // The process is local to the row, and the TaskProcess destructor clears this pointer again,
    // before the next row deletes the instance with its manager.
    instances[0]->process(&p);
    string text("Corva_starter: cannot start it.\n");
    EXPECT_EQ(sm->processStartupFailed(&p, text), c.answer);
    EXPECT_EQ(instances[0]->state(), c.instance_state < 0 ? TaskInstance::STATE_RUNNING : c.instance_state);
    // The text is kept for the two epilogs only; in the other rows the caller gets the state to
    // end the step with and no message is added here.
    EXPECT_EQ(st->messages().size(), c.message ? 1 : 0);
    EXPECT_EQ(sm->prologRan(),
              c.type == StarterProcess::PROLOG ? StatusMgr::STARTUP_FAILURE : StatusMgr::NO_PROGRAM);
    EXPECT_EQ(sm->uePrologRan(),
              c.type == StarterProcess::UE_PROLOG ? StatusMgr::STARTUP_FAILURE : StatusMgr::NO_PROGRAM);
  }
}

TEST_F(StatusMgrTest, ATaskEndGivesItsInstanceAndTheMasterTheStepTheirEnd) {
  struct Case {
    const char* what;
    bool master;
    const char* script;
    bool soft_limit_exceeded;
    bool ended_before;  // an order had already removed the instance
    TaskInstance::state_code task;
    Status::state_code step;
    const char* message;  // null: none
    Status::msg_level_code level;
  } cases[] = {
      {"master exits 0", true, "exit 0", false, false, TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED,
       "Corva_starter: The program, /home/a/job, exited normally and returned an exit code of 0.\n",
       Status::MSG_INFO},
      {"task exits 0", false, "exit 0", false, false, TaskInstance::STATE_COMPLETED, Status::STATE_RUNNING,
       nullptr, Status::MSG_NONE},
      {"task exits 5", false, "exit 5", false, false, TaskInstance::STATE_COMPLETED, Status::STATE_RUNNING,
       "Corva_starter: The program, job -x, exited normally and returned an exit code of 5.\n",
       Status::MSG_INFO},
      {"task killed", false, "kill -9 $$", false, false, TaskInstance::STATE_COMPLETED, Status::STATE_RUNNING,
       nullptr, Status::MSG_NONE},
      {"master killed", true, "kill -9 $$", false, false, TaskInstance::STATE_COMPLETED,
       Status::STATE_COMPLETED, nullptr, Status::MSG_NONE},
      {"master ends on its cpu limit", true, "ulimit -c 0; kill -XCPU $$", false, false,
       TaskInstance::STATE_COMPLETED, Status::STATE_COMPLETED,
       "Corva_starter: Soft cpu limit exceeded. Soft limit 60, Hard limit 120\n", Status::MSG_ERROR},
      {"master ends after a soft limit was exceeded", true, "ulimit -c 0; kill -XCPU $$", true, false,
       TaskInstance::STATE_REMOVED, Status::STATE_REMOVED, nullptr, Status::MSG_NONE},
      {"task ends on its file limit", false, "ulimit -c 0; kill -XFSZ $$", false, false,
       TaskInstance::STATE_COMPLETED, Status::STATE_RUNNING,
       "Corva_starter: Soft file limit exceeded. Soft limit 1000, Hard limit 2000\n", Status::MSG_ERROR},
      {"master terminated", true, "kill -15 $$", false, false, TaskInstance::STATE_COMPLETED,
       Status::STATE_COMPLETED, "Corva_starter: The program, /home/a/job, terminated with a signal 15.\n",
       Status::MSG_ERROR},
      {"master of a removed instance", true, "exit 1", false, true, TaskInstance::STATE_REMOVED,
       Status::STATE_RUNNING, nullptr, Status::MSG_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete mgr;
    instances.clear();
    make(1);
    StepVars& vars = mgr->the_step->getStepVars();
    // The hard limit comes first, then the soft one: set(120, 60) is reported as "Soft limit 60,
    // Hard limit 120". No limit is really reached; the scripts send themselves the signal.
    vars.writeProcessLimit(CvLimit::LIMIT_CPU)->set(120, 60);
    vars.writeProcessLimit(CvLimit::LIMIT_FILE)->set(2000, 1000);
    TaskInstance* ti = instances[0];
    // The master's messages name this executable, while those of a task use the task_cmd set
    // further down.
    ti->task()->taskVars().executable(string("/home/a/job"));
    st->_state = Status::STATE_RUNNING;
    ti->state(c.ended_before ? TaskInstance::STATE_REMOVED : TaskInstance::STATE_RUNNING);
    // One task is counted as started so that its end brings the count back to 0.
    sm->tasks_started = 1;
    sm->soft_limit_exceeded = c.soft_limit_exceeded;
    EndedTask p(c.master ? StarterProcess::MASTER_TASK : StarterProcess::TASK, ti);
    p.task_cmd = "job -x";
    ASSERT_TRUE(run_child(p, c.script));
    c.master ? sm->masterTaskCompleted(&p) : sm->taskCompleted(&p);
    EXPECT_EQ(sm->tasksStarted(), 0);
    // Only the master's end becomes the step's exit status. It is kept even when the instance had
    // been removed before, although state and messages then stay as they are.
    EXPECT_EQ(st->exitStatus(), c.master ? p.exitStatus() : 0);
    EXPECT_EQ(ti->state(), c.task);
    EXPECT_EQ(st->state(), c.step);
    ASSERT_EQ(st->messages().size(), c.message ? 1 : 0);
    if (c.message) {
      EXPECT_STREQ(st->messages()[0].c_str(), c.message);
    }
    EXPECT_EQ(st->messageLevel(), c.level);
  }
  EXPECT_EQ(reports(), 0) << "the step's end is reported by stepComplete";
}

TEST_F(StatusMgrTest, TaskStartsAreReportedWhenTheStepStateChanges) {
  struct Case {
    const char* what;
    bool mpich;
    Status::state_code after_first;
    // The report of setupComplete is included. Parallel tasks give 1 + 1 for SOME_RUNNING and 1
    // more for RUNNING, so 3; MPICH tasks skip the middle one and end at 2.
    int reports_after_first, reports_after_second;
  } cases[] = {
      {"parallel tasks", false, Status::STATE_SOME_RUNNING, 2, 3},
      {"MPICH tasks: some running is not reported", true, Status::STATE_SOME_RUNNING, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete mgr;
    instances.clear();
    // A new daemon starts with an empty list, so the counts of this row begin at 0.
    startd = std::make_unique<RawStartd>(dir.file("startd_unix_stream"));
    make(2);
    ASSERT_EQ(sm->setupComplete(), 0);
    c.mpich ? sm->mpichTaskStarted(instances[0]) : sm->taskStarted(instances[0]);
    EXPECT_EQ(st->state(), c.after_first);
    EXPECT_EQ(reports(), c.reports_after_first);
    c.mpich ? sm->mpichTaskStarted(instances[1]) : sm->taskStarted(instances[1]);
    EXPECT_EQ(st->state(), Status::STATE_RUNNING);
    EXPECT_EQ(reports(), c.reports_after_second);
    EXPECT_EQ(reported_state(), Status::STATE_RUNNING);
    EXPECT_EQ(sm->tasksStarted(), 2);
  }
}

TEST_F(StatusMgrTest, AllTasksStartedMovesTheReadyInstancesAsOneGroup) {
  make(2);
  // The instances are not READY before setupComplete, so there is nothing to move and nothing to
  // report.
  sm->allTasksStarted();
  EXPECT_EQ(st->state(), Status::STATE_IDLE) << "nothing was ready and nothing had started";
  EXPECT_EQ(reports(), 0);

  ASSERT_EQ(sm->setupComplete(), 0);
  sm->allTasksStarted();
  EXPECT_EQ(st->state(), Status::STATE_RUNNING);
  EXPECT_EQ(sm->tasksStarted(), 2);
  // One report from setupComplete and one for the whole group, not one for each instance.
  EXPECT_EQ(reports(), 2);
  for (TaskInstance* ti : instances) EXPECT_EQ(ti->started_together, 1);

  // Naming one member changes both, because they were started together; the mark is then cleared,
  // so a later change would concern one instance alone.
  sm->changeTaskState(instances[0], TaskInstance::STATE_COMPLETED);
  for (TaskInstance* ti : instances) {
    EXPECT_EQ(ti->state(), TaskInstance::STATE_COMPLETED);
    EXPECT_EQ(ti->started_together, 0);
  }
}

TEST_F(StatusMgrTest, ReadyTasksComputesTheStepStateFromItsInstances) {
  struct Case {
    const char* what;
    int instances;
    std::vector<TaskInstance::state_code> states;
    bool mpich;
    // The ended instances become ready first, then the running ones are counted: 1 of 2 gives
    // SOME_RUNNING, 0 of 2 gives READY, 2 of 2 gives RUNNING. With no instances, 0 of 0 counts as
    // all running. MPICH leaves the state alone when only some run.
    Status::state_code before, after;
    int reports;
  } cases[] = {
      {"no instances: all of none run", 0, {}, false, Status::STATE_READY, Status::STATE_RUNNING, 1},
      {"one ended, one runs",
       2,
       {TaskInstance::STATE_COMPLETED, TaskInstance::STATE_RUNNING},
       false,
       Status::STATE_RUNNING,
       Status::STATE_SOME_RUNNING,
       1},
      {"MPICH: one ended, one runs: no change",
       2,
       {TaskInstance::STATE_COMPLETED, TaskInstance::STATE_RUNNING},
       true,
       Status::STATE_RUNNING,
       Status::STATE_RUNNING,
       0},
      {"all ended: ready again",
       2,
       {TaskInstance::STATE_COMPLETED, TaskInstance::STATE_COMPLETED},
       false,
       Status::STATE_RUNNING,
       Status::STATE_READY,
       1},
      {"all run: unchanged",
       2,
       {TaskInstance::STATE_RUNNING, TaskInstance::STATE_RUNNING},
       false,
       Status::STATE_RUNNING,
       Status::STATE_RUNNING,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete mgr;
    instances.clear();
    startd = std::make_unique<RawStartd>(dir.file("startd_unix_stream"));
    make(c.instances);
    // Written directly, so that setting the scene sends no report of its own.
    st->_state = c.before;
    for (size_t i = 0; i < c.states.size(); ++i) instances[i]->state(c.states[i]);
    c.mpich ? sm->readyMpichTasks() : sm->readyTasks();
    EXPECT_EQ(st->state(), c.after);
    EXPECT_EQ(reports(), c.reports);
    for (TaskInstance* ti : instances)
      EXPECT_NE(ti->state(), TaskInstance::STATE_COMPLETED) << "an ended instance is ready again";
  }
}

TEST_F(StatusMgrTest, APreemptedStepOnlyRecordsItsChangesUntilItsEnd) {
  make(1);
  ASSERT_EQ(sm->setupComplete(), 0);
  // The step has a single instance, so its start takes the step straight to RUNNING: one report
  // after that of setupComplete.
  sm->taskStarted(instances[0]);
  ASSERT_EQ(reports(), 2);
  sm->stepPreempt();
  EXPECT_EQ(st->state(), Status::STATE_PREEMPTED);
  EXPECT_EQ(sm->previous_state, Status::STATE_RUNNING);
  EXPECT_EQ(reports(), 3);
  EXPECT_EQ(reported_state(), Status::STATE_PREEMPTED);
  sm->stepPreempt();
  EXPECT_EQ(reports(), 3) << "a second preemption changes nothing";

  // While the step is preempted a new state goes to previous_state only, and the daemon is told
  // nothing.
  sm->changeStepState(Status::STATE_COMPLETED);
  EXPECT_EQ(st->state(), Status::STATE_PREEMPTED);
  EXPECT_EQ(sm->previous_state, Status::STATE_COMPLETED);
  EXPECT_EQ(reports(), 3);
  // The end brings the recorded state forward: previous_state becomes the step's state and is
  // reported, the fourth report.
  EXPECT_EQ(sm->stepComplete(), 0);
  EXPECT_EQ(st->state(), Status::STATE_COMPLETED);
  EXPECT_EQ(reports(), 4);
  EXPECT_EQ(reported_state(), Status::STATE_COMPLETED);
}

TEST_F(StatusMgrTest, UnpreemptPutsThePreviousStateBackAndReportsAStepThatGoesOn) {
  struct Case {
    Status::state_code previous;
    // A step that goes on running is reported at once. One that was REMOVED while preempted gets
    // its state back silently, since its end is left to stepComplete.
    int reports;
  } cases[] = {{Status::STATE_RUNNING, 1}, {Status::STATE_REMOVED, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Status::stateName(c.previous));
    delete mgr;
    instances.clear();
    startd = std::make_unique<RawStartd>(dir.file("startd_unix_stream"));
    make(1);
    // Called first on a step that is not preempted, to show that previous_state is not copied over
    // a state that is in force.
    sm->stepUnpreempt();
    EXPECT_EQ(reports(), 0) << "a step that is not preempted is left alone";
    st->_state = Status::STATE_PREEMPTED;
    sm->previous_state = c.previous;
    sm->stepUnpreempt();
    EXPECT_EQ(st->state(), c.previous);
    EXPECT_EQ(reports(), c.reports);
  }
}

TEST_F(StatusMgrTest, SuspendAndResumeKeepTheOldStateAndReportNothing) {
  make(1);
  st->_state = Status::STATE_RUNNING;
  // Gives stepResumed something to clear: both the message and its level have to be gone
  // afterwards.
  st->setMessage(string("soft limit"), Status::MSG_ERROR);
  sm->stepSuspended();
  EXPECT_EQ(st->state(), Status::STATE_SUSPENDED);
  EXPECT_EQ(st->oldState(), Status::STATE_RUNNING);
  // Were the old state taken again here, it would become SUSPENDED and the step could not be
  // resumed to RUNNING.
  sm->stepSuspended();
  EXPECT_EQ(st->oldState(), Status::STATE_RUNNING) << "suspending twice keeps the state before the first";
  sm->stepResumed();
  EXPECT_EQ(st->state(), Status::STATE_RUNNING);
  EXPECT_EQ(st->messages().size(), 0);
  EXPECT_EQ(st->messageLevel(), Status::MSG_NONE);
  sm->stepResumed();
  EXPECT_EQ(st->state(), Status::STATE_RUNNING) << "resuming a step that is not suspended does nothing";
  EXPECT_EQ(reports(), 0);
}

TEST_F(StatusMgrTest, StepTerminatedGivesTheTasksTheMatchingState) {
  struct Case {
    Status::state_code step;
    TaskInstance::state_code task;
  } cases[] = {
      {Status::STATE_REJECTED, TaskInstance::STATE_REJECTED},
      {Status::STATE_REMOVED, TaskInstance::STATE_REMOVED},
      {Status::STATE_VACATED, TaskInstance::STATE_VACATED},
      {Status::STATE_CANCELED, TaskInstance::STATE_CANCELED},
      {Status::STATE_COMPLETED, TaskInstance::STATE_COMPLETED},
  };
  // Each end state is tried on a preempted step too. Unlike changeStepState, stepTerminated has to
  // set the step's own state at once and not just previous_state.
  for (bool preempted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Status::stateName(c.step)) + (preempted ? " while preempted" : ""));
      delete mgr;
      instances.clear();
      make(2);
      if (preempted) {
        st->_state = Status::STATE_PREEMPTED;
        sm->previous_state = Status::STATE_RUNNING;
      }
      string text("Corva_starter: Cannot set user credentials.\n");
      sm->stepTerminated(text, c.step);
      EXPECT_EQ(st->state(), c.step);
      for (TaskInstance* ti : instances) EXPECT_EQ(ti->state(), c.task);
      ASSERT_EQ(st->messages().size(), 1);
      EXPECT_EQ(st->messageLevel(), Status::MSG_ERROR);
    }
  }
  EXPECT_EQ(reports(), 0) << "the end is reported by stepComplete";
}

TEST_F(StatusMgrTest, RecordsLetARecoveryStarterFinishTheStep) {
  make(1);
  // These two calls write the marks that the recovered manager reads back as runEpilog and
  // runUeEpilog, both 1.
  sm->prologProcessingStarted();
  sm->uePrologProcessingStarted();
  sm->rsetAllocated(string("rset0 rset1"));
  string host("schedd2");
  EXPECT_EQ(sm->saveScheddHost(&host), StatusFile::STATUS_FILE_OK);

  struct Case {
    const char* what;
    int switch_table;
    // The file is not recreated between the rows, so windows add up: the first row saves one and
    // the second two more, 3 in all. The first row reads none, because its switch table record
    // says 0.
    int saved, read;  // windows saved now, windows read back
  } cases[] = {{"no switch table: windows are not read", 0, 1, 0},
               {"a switch table: all its windows are read", 1, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusFile w = reader();
    ASSERT_EQ(w.save(StatusFile::SWITCH_TABLE, c.switch_table), StatusFile::STATUS_FILE_OK);
    StatusFile::_adapter_window win;
    win.wid = 7;
    win.lid = 1;
    for (int i = 0; i < c.saved; ++i) {
      // The second row saves 7 again and then 8. The list still has three entries, so equal
      // windows are not merged.
      win.wid = 7 + i;
      ASSERT_EQ(w.save(StatusFile::WINDOW, win), StatusFile::STATUS_FILE_OK);
    }
    StatusFile file = reader();
    // Has neither step nor manager, so restore has to work from the file alone.
    StatusMgr back(nullptr, &file, nullptr);
    EXPECT_EQ(back.restore(), 0);
    EXPECT_EQ(back.runEpilog(), 1);
    EXPECT_EQ(back.runUeEpilog(), 1);
    EXPECT_EQ(back.unloadSwitchTable(), c.switch_table);
    EXPECT_EQ(back.windowList().size(), c.read);
    EXPECT_EQ(back.freeRSets(), 1);
    EXPECT_STREQ(back.rsetList().c_str(), "rset0 rset1");
  }
  string schedd;
  EXPECT_EQ(reader().restore(StatusFile::SCHEDD_HOST, schedd), StatusFile::STATUS_FILE_OK);
  EXPECT_STREQ(schedd.c_str(), "schedd2");

  // A file that lacks a record: restore stops there.
  StatusFile empty(StatusFile::by_path, string(dir.file("job_status.h1.43.0").c_str()));
  // The file is valid but holds a single record. restore answers 1 at the first one it lacks and
  // keeps what it had read, so runEpilog is still 1.
  ASSERT_EQ(empty.create(), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(empty.save(StatusFile::RUN_EPILOG, 1), StatusFile::STATUS_FILE_OK);
  StatusMgr partial(nullptr, &empty, nullptr);
  EXPECT_EQ(partial.restore(), 1);
  EXPECT_EQ(partial.runEpilog(), 1);
}

TEST_F(StatusMgrTest, TheMasterTaskStartSendsTheMailTheNotificationAsksFor) {
  struct Case {
    StepVars::notification_t notification;
    bool tracker;
    bool credential_error;
    // NOTIFY_ERROR sends the mail only together with a credential error, and NOTIFY_NEVER not even
    // then. A step with a tracker sends none, although NOTIFY_ALWAYS asks for it.
    int mails;
  } cases[] = {
      {StepVars::NOTIFY_ALWAYS, false, false, 1}, {StepVars::NOTIFY_START, false, false, 1},
      {StepVars::NOTIFY_ERROR, false, false, 0},  {StepVars::NOTIFY_ERROR, false, true, 1},
      {StepVars::NOTIFY_NEVER, false, true, 0},   {StepVars::NOTIFY_COMPLETE, false, false, 0},
      {StepVars::NOTIFY_ALWAYS, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.notification));
    delete mgr;
    instances.clear();
    make(1);
    mgr->the_step->getStepVars().notification(c.notification);
    if (c.tracker) mgr->the_step->_tracker = "/bin/tracker";
    sm->credential_error = c.credential_error;
    sm->masterRunning(instances[0]);
    EXPECT_EQ(mgr->mails, c.mails);
    // The instance is running whether or not a mail was due.
    EXPECT_EQ(instances[0]->state(), TaskInstance::STATE_RUNNING);
  }
}

}  // namespace
