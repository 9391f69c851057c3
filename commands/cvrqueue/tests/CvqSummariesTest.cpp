/*
 * Drives the summary, host tree and workload printers of the queue command and compares the text
 * they log with literal expectations. Small helpers build the input objects, call one printer
 * under a CaptureLog and return its text. The printers work through program-wide state (the exit
 * status, the machine list, the fan-out, the interface handle), so the tests set it before a call
 * and put it back afterwards. The last test goes through the real query interface, with a thread
 * in this process playing the execution daemon.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "api/query/QueryApi.h"
#include "CvqGlobals.h"
#include "CvqRecords.h"
#include "CvqSummaries.h"
#include "QlmStat.h"
#include "job/Job.h"
#include "job/Step.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/CvError.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

// The initializers follow this field order, which is not the printed one: {"alice", 1, 2, 3, 0, 0}
// is 1 running, 2 pending, 3 waiting and prints as "3 waiting, 2 pending, 1 running".
struct Counts {
  const char* name;
  int running, pending, waiting, held, preempted;
};

std::string summary(const std::vector<Counts>& objs, int minor_opt) {
  // The store owns the summaries and the list only borrows them. Because each is allocated on its
  // own, its address stays put while the store grows.
  std::vector<std::unique_ptr<JobSummary>> store;
  std::vector<JobSummary*> list;
  for (const Counts& c : objs) {
    store.push_back(std::make_unique<JobSummary>(c.name));
    JobSummary& js = *store.back();
    js.RunningCount = c.running;
    js.PendingCount = c.pending;
    js.WaitingCount = c.waiting;
    js.HeldCount = c.held;
    js.PreemptedCount = c.preempted;
    list.push_back(&js);
  }
  list.push_back(nullptr);
  CaptureLog log(D_ALWAYS);
  // Without an open query interface the objects' own fields are read.
  DisplayJobSummaryInfo(nullptr, list.data(), static_cast<int>(objs.size()), minor_opt);
  return log.text();
}

TEST(CvqSummariesTest, SummaryLinesAndTotal) {
  const std::string alice =
      "alice: 6 job steps in queue, 3 waiting, 2 pending, 1 running, 0 held, 0 preempted.\n";
  const std::string bob =
      "bob: 4 job steps in queue, 0 waiting, 0 pending, 1 running, 2 held, 1 preempted.\n";
  const std::string total =
      "Total: 10 job steps in queue, 3 waiting, 2 pending, 2 running, 2 held, 1 preempted.\n";
  const std::string none = "cvrq: There is currently no job status to report.\n";
  // The queue total is the sum of the five counts: 1+2+3 = 6 for alice and 1+2+1 = 4 for bob,
  // hence 10 on the total line.
  const std::vector<Counts> two = {{"alice", 1, 2, 3, 0, 0}, {"bob", 1, 0, 0, 2, 1}};
  // Objects with nothing queued still get their own line, but the closing message takes the place
  // of a total of 0.
  const std::vector<Counts> zeros = {{"batch", 0, 0, 0, 0, 0}, {"short", 0, 0, 0, 0, 0}};
  struct Case {
    const char* name;
    std::vector<Counts> objs;
    int minor_opt;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"by user", two, QRY_USER, alice + bob + total},
      {"by group", two, QRY_GROUP, alice + bob + total},
      {"by class", two, QRY_CLASSES, alice + bob + total},
      {"total only", two, QRY_TOTAL, total},
      {"all zero", zeros, QRY_CLASSES,
       "batch: 0 job steps in queue, 0 waiting, 0 pending, 0 running, 0 held, 0 preempted.\n"
       "short: 0 job steps in queue, 0 waiting, 0 pending, 0 running, 0 held, 0 preempted.\n" +
           none},
      {"all zero, total only", zeros, QRY_TOTAL, none},
      {"no objects", {}, QRY_USER, none},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.objs, c.minor_opt), c.out) << c.name;
}

TEST(CvqSummariesTest, NullSummaryListEndsTheProgram) {
  // The call exits the process, so it runs in a child of the test program, and the exit code 1 is
  // what is checked.
  EXPECT_EXIT(DisplayJobSummaryInfo(nullptr, nullptr, 0, QRY_USER), testing::ExitedWithCode(1), "");
}

// The host tree over hosts h0..h<n-1>, the states given per host.
std::string tree(int n, int fan_out, const char* cluster = nullptr, const char* state = "RUNNING") {
  std::vector<std::string> names;
  std::vector<CVQ_MACH> machs(n);
  // All names are in place before any c_str() is taken below, since a growing vector would move
  // the strings and leave the machine records with stale pointers.
  for (int i = 0; i < n; ++i) names.push_back("h" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    machs[i].name = const_cast<char*>(names[i].c_str());
    machs[i].status = const_cast<char*>(state);
    step_all_machines.insert(&machs[i]);
  }
  hic_fan_out = fan_out;
  CaptureLog log(D_ALWAYS);
  DisplayStepHTreePreorder(0, 0, 1, const_cast<char*>(cluster));
  // The program-wide list holds addresses of this function's locals, so it must be emptied before
  // they go.
  step_all_machines.clear();
  return log.text();
}

std::string heading() {
  return "Job Step Status on Allocated Hosts \n----------------------------------\n\n";
}

std::string hosts(std::vector<int> order, const char* state = "RUNNING") {
  std::string s;
  for (int i : order) s += "    h" + std::to_string(i) + ":" + state + "\n";
  return s;
}

TEST(CvqSummariesTest, HostTreeFollowsTheFanOut) {
  // The walk is preorder, and a host's children lie one level width apart. With fan-out 2, h0 has
  // h1 and h2; at width 2, h1 has 3 and 5 and h2 has 4 and 6. With fan-out 3 below, h1 has 4 and
  // 7.
  EXPECT_EQ(tree(7, 2), heading() + hosts({0, 1, 3, 5, 2, 4, 6}));
  // A fan-out of 0 gives the root no children, so h0 is the only host printed, whereas a fan-out
  // of 1 makes a plain chain.
  EXPECT_EQ(tree(7, 0), heading() + hosts({0}));
  EXPECT_EQ(tree(4, 1), heading() + hosts({0, 1, 2, 3}));
  EXPECT_EQ(tree(10, 3), heading() + hosts({0, 1, 4, 7, 2, 5, 8, 3, 6, 9}));
  EXPECT_EQ(tree(2, 2, "east"), "\nJob Step Status on Allocated Hosts, from cluster east\n" + hosts({0, 1}));
  EXPECT_EQ(tree(2, 2, nullptr, "SOME_RUNNING"), heading() + hosts({0, 1}));
  // A host without a status keeps its line with nothing after the colon, and an empty host list
  // prints not even the heading.
  EXPECT_EQ(tree(1, 2, nullptr, nullptr), heading() + "    h0:\n");
  EXPECT_EQ(tree(0, 2), "");
}

TEST(CvqSummariesTest, HostTreeWithAHugeFanOutStaysInBounds) {
  // All hosts after h0 are its direct children here. The next level would be 2^60 hosts wide,
  // which a 32-bit int cannot hold.
  EXPECT_EQ(tree(3, 1 << 30), heading() + hosts({0, 1, 2}));
  // An ordinary tree right after the huge one shows that no width was left over from it.
  EXPECT_EQ(tree(3, 2), heading() + hosts({0, 1, 2}));
}

TEST(CvqSummariesTest, WorkloadRecordLines) {
  QlmStat q;
  q.cpuSnapshotUsage = 7;
  // A total beyond 32 bits must print in full.
  q.cpuTotalUsage = 123456789012LL;
  q.memorySnapshotUsage = 512;
  q.memoryHighWater = 1024;
  q.vmemorySnapshotUsage = 2048;
  q.vmemoryHighWater = 4096;
  q.largepagememorySnapshotUsage = 3;
  CaptureLog log(D_ALWAYS);
  char host[] = "node1";
  EXPECT_EQ(DisplayQlmStatInfo(host, &q), 0);
  EXPECT_EQ(log.text(),
            "node1:\n"
            "\tResource: CPU\n\t\tsnapshot: 7\n\t\ttotal: 123456789012\n"
            "\tResource: Real Memory\n\t\tsnapshot: 512\n\t\thigh water: 1024\n"
            "\tResource: Virtual Memory\n\t\tsnapshot: 2048\n\t\thigh water: 4096\n"
            "\tResource: Large Page Memory\n\t\tsnapshot: 3\n");
  EXPECT_EQ(DisplayQlmStatInfo(host, nullptr), -1);
}

TEST(CvqSummariesTest, WorkloadOfJobsWithoutRunningStepsReportsNoStatus) {
  Job* job = new Job;
  job->get_ref("test");
  Step* step = new Step;
  // The new step is left in its initial state, which the workload listing does not count as
  // running, so no query is attempted and the exit status stays 0.
  job->addStep(step);
  Job* jobs[] = {job, nullptr};
  set_rc(0);
  {
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(ProcessJobsForQlmStat(jobs), 0);
    EXPECT_EQ(log.text(), "cvrq: There is currently no job status to report.\n");
  }
  EXPECT_EQ(get_rc(), 0);
  // A missing list is an error, unlike a list without running steps: it answers -1 and sets the
  // exit status to 1.
  EXPECT_EQ(ProcessJobsForQlmStat(nullptr), -1);
  EXPECT_EQ(get_rc(), 1);
  set_rc(0);
  job->rel_ref("test");
}

TEST(CvqSummariesTest, WorkloadOfARunningStepStopsWhenTheQueryCannotBeSet) {
  Job* job = new Job;
  job->get_ref("test");
  Step* step = new Step;
  step->id("hostA.12.0");
  step->state(Step::STATE_RUNNING);
  job->addStep(step);
  Job* jobs[] = {job, nullptr};
  set_rc(0);
  CaptureLog log(D_ALWAYS);
  // No query interface is open in the test, so setting the query fails.
  EXPECT_EQ(ProcessJobsForQlmStat(jobs), -1);
  EXPECT_EQ(get_rc(), 1);
  // For a list of jobs the step heading is printed before the query is tried, so it appears
  // although the query fails.
  EXPECT_NE(log.text().find("=============== Job Step "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("There is currently no job status"), std::string::npos) << log.text();
  set_rc(0);
  job->rel_ref("test");
}

TEST(CvqSummariesTest, WorkloadOfOneStepFailsWithoutTheInterface) {
  char host[] = "node1";
  char sid[] = "node1.12.0";
  char* hosts_list[] = {host, nullptr};
  char* steps[] = {sid, nullptr};
  set_rc(0);
  CaptureLog log(D_ALWAYS);
  EXPECT_NE(ProcessQlmStat(hosts_list, steps), 0);
  EXPECT_EQ(get_rc(), 1);
  // The one-step form, in contrast, prints no heading when it fails.
  EXPECT_EQ(log.text().find("=============== Job Step"), std::string::npos);
  set_rc(0);
}


// An execution daemon on a loopback port that answers one workload
// statistics query with code (an int and an empty record); code < 0 ends
// the connection after the request instead.
class StartdPeer {
 public:
  // The port is bound and listening before the thread starts, so port() is valid once construction
  // ends and a client may connect before accept is reached. A failed listen leaves -1.
  explicit StartdPeer(int code) : listener_(AF_INET, SOCK_STREAM), code_(code) {
    port_ = listener_.listen(0, 4, "127.0.0.1") == 0 ? listener_.localPort() : -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~StartdPeer() {
    // Shutting the listener down wakes an accept that is still waiting, so the join ends even when
    // no client ever came.
    listener_.shutdown(SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Plays one connection in the order the client expects: take its preamble, send the protocol
  // version, read the command and the query parameters, then answer. A failed step ends the
  // exchange early.
  void serve() {
    CvSocket* sock = listener_.accept();
    if (!sock) return;
    sock->setTimeouts(5000, 5000);
    CvStream s(sock);
    s.decode();
    PeerIdentity id;
    if (!readPreamble(s, *sock, id)) return;
    s.encode();
    int v = CV_PROTOCOL_VERSION;
    if (!s.route(v) || !s.endofrecord(1)) return;
    s.decode();
    int command = 0;
    auto* q = new QueryParms(CMD_FROM_USER);
    // The reference keeps the parameters alive through the decoding, and dropping it at the end
    // frees them on either outcome.
    q->get_ref("peer");
    Element* e = q;
    // The code is tested last, so with a negative one the whole request is still read before the
    // connection is dropped.
    if (s.route(command) && s.route(e) && s.skiprecord() && code_ >= 0) {
      s.encode();
      s.route(code_);
      // The first call closes the record with the code; the second sends the empty record that
      // follows it.
      s.endofrecord(1);
      s.endofrecord(1);
    }
    q->rel_ref("peer");
  }
  CvSocket listener_;
  int code_;
  int port_ = -1;
  std::thread thread_;
};

// The workload statistics of one step through the real query interface:
// the daemon's "not enforced" answer is explained, a daemon that cannot be
// reached gives 2512-301 naming the execution daemon; no heading either
// way, and the exit status becomes 1.
TEST(CvqSummariesTest, WorkloadOfOneStepReportsTheExecutionDaemonsAnswer) {
  struct Case {
    const char* what;
    bool listening;
    int code;
    std::string says;
  } cases[] = {
      {"resources not enforced", true, 3, "not enforced"},
      {"daemon down", false, 0,
       "cvrq: 2512-301 An error occurred while receiving data from the Corva_startd daemon on host 127.0.0.1.\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<StartdPeer> peer;
    int port;
    if (c.listening) {
      peer = std::make_unique<StartdPeer>(c.code);
      port = peer->port();
    } else {
      // The probe only finds a free port. It closes at the end of this block, so the daemon's port
      // in the configuration has no listener when the query runs.
      CvSocket probe(AF_INET, SOCK_STREAM);
      ASSERT_EQ(probe.listen(0, 1, "127.0.0.1"), 0);
      port = probe.localPort();
    }
    TempDir dir("cvqqlm");
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
    std::ofstream(dir.file("cluster.cfg")) << "RESOURCE_MANAGER_LIST = 127.0.0.2\n"
                                           << "STARTD_STREAM_PORT = " << port << "\n";
    // The variable must point at the new configuration before the interface is opened, because
    // that is how this case's port reaches it.
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    CvError* err = nullptr;
    ASSERT_EQ(cvr_init_resmgr(CVR_API_VERSION, &rm_handle, &err), CVR_API_OK) << (err ? err->text().c_str() : "");
    char host[] = "127.0.0.1";
    char sid[] = "node1.12.0";
    char* hosts_list[] = {host, nullptr};
    char* steps[] = {sid, nullptr};
    set_rc(0);
    {
      CaptureLog log(D_ALWAYS);
      EXPECT_NE(ProcessQlmStat(hosts_list, steps), 0);
      EXPECT_NE(log.text().find(c.says), std::string::npos) << log.text();
      EXPECT_EQ(log.text().find("=============== Job Step"), std::string::npos) << log.text();
    }
    EXPECT_EQ(get_rc(), 1);
    set_rc(0);
    // Closing the interface lets the next case open it again with its own configuration and port.
    EXPECT_EQ(cvr_free_resmgr(&rm_handle, nullptr), CVR_API_OK);
  }
}

}  // namespace
