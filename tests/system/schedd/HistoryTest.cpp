// The job history at a running scheduling daemon: a step with accounting on
// that ends is appended to the history file once, also across a restart of
// the daemon and while the daemon shuts down, and GetHistoryCmd ships the
// file (emptied only when the requester acknowledges it). The accounting
// switch turns the history off and on, and refuses a value that is not an
// integer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "fwork/AllCommands.h"
#include "history/JobHistoryFile.h"
#include "job/Rusage.h"
#include "sdo/NetFile.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "thread/FileDesc.h"

namespace schedd_test {
namespace {

class History : public StartOrder {
 protected:
  std::string extraConfiguration() override { return "ACCT = A_ON\nCORVA_ADMIN = root\n"; }
  // GetHistoryCmd for the job history; answers the daemon's answer and
  // fills into with the file when it came (ack goes back after it).
  int fetch(const std::string& into, int ack) {
    ScheddClient c(schedd_port, "127.0.0.1");
    if (!c.ok()) return -99;
    int reservation = 0;
    if (!c.command(GetHistoryCmd) || !c.stream().route(reservation) || !c.stream().endofrecord(1)) return -99;
    c.stream().decode();
    int answer = -99;
    if (!c.stream().route(answer)) return -99;
    if (answer != 1) return answer;
    FileDesc* fd = FileDesc::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    NetFile file(fd, &c.stream(), string(into.c_str()));
    int64_t got = file.receive();
    delete fd;
    if (got < 0) return -98;
    c.stream().encode();
    if (!c.stream().route(ack) || !c.stream().endofrecord(1)) return -97;
    // The daemon is done with the file once it has read the acknowledgement.
    return log_has("GET_HISTORY: trunc = " + std::to_string(ack != 0) + " ack = " + std::to_string(ack)) ? 1 : -96;
  }
  // Restarts the daemon and waits until it listens again (after the spool
  // has been read back).
  bool restart() {
    start();
    for (int i = 0; i < 500; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ScheddClient(schedd_port).ok()) return true;
    }
    return false;
  }
  // Runs step k of the job on one machine to its end. The first report
  // after a start or a reconfiguration is answered 99 (the daemon asks for
  // the number of networks), the later ones 1.
  void run_to_completion(const std::string& job, int k, int running_answer = 99) {
    std::string sid = job + "." + std::to_string(k);
    ASSERT_EQ(start_order(job, k, {kMachines[0]}), 1);
    ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0, true), running_answer);
    ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_COMPLETED, 0, true), 1);
    ASSERT_TRUE(state_becomes(sid, Step::STATE_COMPLETED));
  }
  int history_written(const std::string& sid) {
    int flag = -1;
    with_step(sid, [&](Step* s) { flag = s->historyWritten(); });
    return flag;
  }
  // The records of a fetched history file: each job's step ids.
  std::vector<std::vector<std::string>> records(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (!fd) return out;
    CvStream s(fd);
    while (Job* j = JobHistoryFile::readRecord(s)) {
      std::vector<std::string> ids;
      Job::cursor_t c = nullptr;
      for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) ids.push_back(st->id().c_str());
      out.push_back(ids);
      release_element(j);
    }
    return out;
  }
};

TEST_F(History, AnEndedStepIsAppendedOnceAndGetHistoryShipsTheFile) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps(Step::ACCTING_ON);
  std::string sid = job + ".0";
  std::string fetched = dir.file("fetched");
  EXPECT_EQ(fetch(fetched, 0), -1) << "nothing has ended yet";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0, true), 99);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_COMPLETED, 0, true), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_COMPLETED));
  // A late report for the ended step files it again; it is not written twice.
  report(sid, kMachines[0], Status::STATE_COMPLETED, 0, true);
  EXPECT_TRUE(log_has("STATUS_UPDATE: " + sid + " Status for machine " + kMachines[0] + " is already terminated."));

  ASSERT_EQ(fetch(fetched, 0), 1);
  std::vector<std::vector<std::string>> got = records(fetched);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::vector<std::string>{sid}) << "the record holds the ended step only";

  // Acknowledged, the shipped file is emptied.
  ASSERT_EQ(fetch(fetched, 1), 1);
  EXPECT_EQ(records(fetched).size(), 1u);
  EXPECT_EQ(fetch(fetched, 0), -1);
  EXPECT_TRUE(log_has("GET_HISTORY: History file has a length of 0, file not sent."));
}

TEST_F(History, ARecordWrittenBeforeARestartIsNotWrittenAgain) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps(Step::ACCTING_ON);
  ASSERT_NO_FATAL_FAILURE(run_to_completion(job, 0));
  EXPECT_EQ(history_written(job + ".0"), 1);
  EXPECT_EQ(history_written(job + ".1"), 0);

  // The ended step is stored with its history-written flag and read back
  // with it.
  ASSERT_EQ(stop_with(SIGTERM), 0);
  ASSERT_TRUE(restart());
  EXPECT_EQ(state_of(job + ".0"), Step::STATE_COMPLETED);
  EXPECT_EQ(history_written(job + ".0"), 1);
  ASSERT_NO_FATAL_FAILURE(run_to_completion(job, 1));

  std::string fetched = dir.file("fetched");
  ASSERT_EQ(fetch(fetched, 0), 1);
  EXPECT_EQ(records(fetched), (std::vector<std::vector<std::string>>{{job + ".0"}, {job + ".1"}}));
}

TEST_F(History, AStepEndingWhileTheDaemonShutsDownHasItsRecord) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps(Step::ACCTING_ON);
  std::string sid = run_first_step(job);
  // A central manager that takes connections and never answers holds the
  // next job notice, and the shutdown notice queued behind it keeps the
  // shutdown waiting (for seconds, listeners and connections open) before
  // its queue is dropped.
  cm.closeListeners();
  cm.stopConnections(10000);
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  int on = 1;
  setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(cm_port));
  bool listening = bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(silent, 16) == 0;
  submit_three_steps();
  ScheddClient reporter(schedd_port, kMachines[0].c_str());
  bool stopped = listening && reporter.ok();
  if (stopped) {
    kill(pid, SIGTERM);
    EXPECT_TRUE(log_has("Corva_schedd shutting down now."));
    EXPECT_EQ(report_on(reporter, sid, Status::STATE_COMPLETED, 0, true), 1);
  }
  int code = stopped ? child_exit_code(pid, 30000) : -1;
  close(silent);
  ASSERT_TRUE(listening) << "the central manager's port could not be taken over";
  ASSERT_TRUE(reporter.ok());
  ASSERT_EQ(code, 0);
  pid = -1;
  EXPECT_TRUE(log_has("Shutdown completed. Exiting now.", 1000));
  EXPECT_EQ(read_file(log()).find("to history file FAILED"), std::string::npos);
  EXPECT_EQ(records(dir.file("spool") + "/history"), (std::vector<std::vector<std::string>>{{sid}}));
}

TEST_F(History, TheAccountingSwitchRefusesAValueThatIsNotAnInteger) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string first = submit_three_steps(Step::ACCTING_ON);
  std::string second = submit_three_steps(Step::ACCTING_ON);
  // Each switch in turn, then a step ends: whether its record is written
  // says whether the job history is on.
  struct Case {
    const char* what;
    std::function<Element*()> value;
    int answer;
    const char* logged;
    int written;
  } cases[] = {
      {"a text", [] { return Element::allocate_string("0"); }, 0, "is not an integer", 1},
      {"zero", [] { return Element::allocate_int(0); }, 1, "Request received to disable accounting", 0},
      {"a float", [] { return Element::allocate_float(1.0); }, 0, "is not an integer", 0},
      {"nonzero", [] { return Element::allocate_int(5); }, 1, "Request received to resume accounting", 1},
  };
  auto logged = [&](const char* text) {
    std::string all = read_file(log());
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    int before = logged(c.logged);
    Element* value = c.value();
    {
      ScheddClient admin(schedd_port, "127.0.0.1");
      ASSERT_TRUE(admin.ok());
      EXPECT_EQ(admin.accountingSwitch(ControlAccountingCmd, value), c.answer) << c.what;
    }
    value->deallocate();
    EXPECT_TRUE(eventually([&] { return logged(c.logged) > before; })) << c.what;
    // The last step of a job ends the job, which then leaves the listing.
    const std::string& job = i < 2 ? first : second;
    int k = i % 2;
    ASSERT_NO_FATAL_FAILURE(run_to_completion(job, k, i == 0 ? 99 : 1)) << c.what;
    EXPECT_EQ(history_written(job + "." + std::to_string(k)), c.written) << c.what;
  }
}

}  // namespace
}  // namespace schedd_test
