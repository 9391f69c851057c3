// The query interface against an in-process peer that answers as the
// resource manager does: the connection preamble, then the command number
// with the QueryParms record, then one record of objects closed by the
// ending integer.
#include "api/query/QueryApi.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldView.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/testing/TempDir.h"

namespace {

// What the peer saw of one request.
struct Seen {
  int command = -1;
  int flag = 0;
  std::vector<std::string> users, hosts, jobs, steps, classes, groups;
  std::string name;
};

std::vector<std::string> texts(Vector<string>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
  return out;
}

// Serves one connection on a thread; answer writes the reply after the
// request has been read (it runs with the stream in encode mode).
class ResMgrPeer {
 public:
  using Answer = std::function<void(CvStream&)>;
  explicit ResMgrPeer(Answer answer) : listener_(AF_INET, SOCK_STREAM), answer_(std::move(answer)) {
    port_ = listener_.listen(0, 4, "127.0.0.1") == 0 ? listener_.localPort() : -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~ResMgrPeer() {
    listener_.shutdown(SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  const Seen& seen() const { return seen_; }

 private:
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
    if (!s.route(seen_.command)) return;
    auto* q = new QueryParms(CMD_FROM_USER);
    q->get_ref("peer");
    Element* e = q;
    if (s.route(e) && s.skiprecord()) {
      seen_.flag = q->Flag;
      seen_.users = texts(q->UserList);
      seen_.hosts = texts(q->HostList);
      seen_.jobs = texts(q->JobList);
      seen_.steps = texts(q->StepList);
      seen_.classes = texts(q->ClassList);
      seen_.groups = texts(q->GroupList);
      seen_.name = q->Name.c_str();
      s.encode();
      answer_(s);
    }
    q->rel_ref("peer");
  }

  CvSocket listener_;
  Answer answer_;
  int port_ = -1;
  Seen seen_;
  std::thread thread_;
};

void send_element(CvStream& s, Element* e) {
  s.route(e);
}
void send_ending(CvStream& s) {
  Element* end = Element::allocate_int(0);
  s.route(end);
  s.endofrecord(1);
  end->deallocate();
}
void send_jobs(CvStream& s, const std::vector<const char*>& ids) {
  for (const char* id : ids) {
    Job* j = Job::createNew();
    j->get_ref("peer");
    j->id(string(id));
    send_element(s, j);
    j->rel_ref("peer");
  }
}
void send_summary(CvStream& s, const char* name, int running, int held) {
  auto* js = new JobSummary(string(name));
  js->get_ref("peer");
  js->RunningCount = running;
  js->HeldCount = held;
  send_element(s, js);
  js->rel_ref("peer");
}

class QueryApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Thread::initialize(); }
  void TearDown() override {
    if (query) cvr_query_free_data(rm, &query, nullptr);
    if (rm) {
      EXPECT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
    }
    delete err;
  }
  // Opens the interface on a configuration naming the resource manager on
  // port of this host.
  void open(int port, const char* resource_managers = "127.0.0.1") {
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
    std::ofstream(dir.file("cluster.cfg")) << "RESOURCE_MANAGER_LIST = " << resource_managers << "\n"
                                           << "RESOURCE_MANAGER_STREAM_PORT = " << port << "\n";
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    ASSERT_EQ(cvr_init_resmgr(CVR_API_VERSION, &rm, &err), CVR_API_OK) << (err ? err->text().c_str() : "");
    ASSERT_NE(rm, nullptr);
    ASSERT_NE(ResourceManagerApiProcess::theResourceManagerApiProcess, nullptr);
  }
  int run(cvr_query_type_t type, std::vector<cvr_query_filter_t> filters = {}) {
    int rc = cvr_query_set(rm, &query, type, static_cast<int>(filters.size()), filters.data(), &err);
    if (rc != CVR_API_OK) return rc;
    return cvr_query_get_data(rm, query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &err);
  }
  int count() const {
    int n = 0;
    while (objects && objects[n]) ++n;
    return n;
  }

  TempDir dir{"qapitest"};
  cvr_resmgr_handle_t rm = nullptr;
  cvr_query_handle_t query = nullptr;
  void** objects = nullptr;
  CvError* err = nullptr;
};

TEST_F(QueryApiTest, JobsAreAnsweredInOrder) {
  ResMgrPeer peer([](CvStream& s) {
    send_jobs(s, {"h.1", "h.2"});
    send_ending(s);
  });
  open(peer.port());
  ASSERT_EQ(run(CVR_JOBS_QUERY), CVR_API_OK) << (err ? err->text().c_str() : "");
  ASSERT_EQ(count(), 2);
  EXPECT_STREQ(static_cast<Job*>(objects[0])->id().c_str(), "h.1");
  EXPECT_STREQ(static_cast<Job*>(objects[1])->id().c_str(), "h.2");
  EXPECT_EQ(peer.seen().command, QueryJobsCmd);
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");
  EXPECT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
  EXPECT_EQ(query, nullptr);
}

// Under the query's view the jobs keep only the fields it wants; an answer
// broken off inside a field read past is still a communication error.
TEST_F(QueryApiTest, JobsAreReadUnderTheQuerysView) {
  FieldView view;
  view.want(CV_JobType, {CV_VarJobId});
  auto send_named = [](CvStream& s, bool whole) {
    if (!whole) {
      // A job whose name breaks off: 100 bytes announced, 4 sent.
      int head[] = {CV_JobType, CV_VarJobName, CV_StringType, 100, 0x61626364};
      for (int v : head) s.route(v);
      s.endofrecord(1);
      return;
    }
    Job* j = Job::createNew();
    j->get_ref("peer");
    j->id(string("h.1"));
    j->name(string("a name the view leaves out"));
    send_element(s, j);
    j->rel_ref("peer");
    send_ending(s);
  };
  {
    ResMgrPeer peer([&](CvStream& s) { send_named(s, true); });
    open(peer.port());
    ASSERT_EQ(cvr_query_set(rm, &query, CVR_JOBS_QUERY, 0, nullptr, &err), CVR_API_OK);
    ASSERT_EQ(cvr_query_set_view(rm, query, &view, &err), CVR_API_OK);
    ASSERT_EQ(cvr_query_get_data(rm, query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &err), CVR_API_OK);
    ASSERT_EQ(count(), 1);
    EXPECT_STREQ(static_cast<Job*>(objects[0])->id().c_str(), "h.1");
    EXPECT_STREQ(static_cast<Job*>(objects[0])->name().c_str(), "");
    cvr_query_free_data(rm, &query, nullptr);
    int other = 0;
    EXPECT_EQ(cvr_query_set_view(rm, &other, &view, &err), CVR_API_ERROR);
    ASSERT_NE(err, nullptr);
    delete err;
    err = nullptr;
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
  ResMgrPeer peer([&](CvStream& s) { send_named(s, false); });
  open(peer.port());
  ASSERT_EQ(cvr_query_set(rm, &query, CVR_JOBS_QUERY, 0, nullptr, &err), CVR_API_OK);
  ASSERT_EQ(cvr_query_set_view(rm, query, &view, &err), CVR_API_OK);
  EXPECT_EQ(cvr_query_get_data(rm, query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &err), CVR_API_COMM_ERROR);
  EXPECT_EQ(objects, nullptr);
}

TEST_F(QueryApiTest, EndingIntegerAloneIsAnEmptyAnswer) {
  ResMgrPeer peer([](CvStream& s) { send_ending(s); });
  open(peer.port());
  EXPECT_EQ(run(CVR_JOBS_QUERY), CVR_API_OK);
  EXPECT_EQ(objects, nullptr);
}

// Every way the answer can break is a communication error with an error
// object, and nothing half-read is handed out.
TEST_F(QueryApiTest, BrokenAnswersAreCommunicationErrors) {
  struct Case {
    const char* what;
    ResMgrPeer::Answer answer;
  } cases[] = {
      {"no answer at all", [](CvStream&) {}},
      {"objects without the ending integer",
       [](CvStream& s) {
         send_jobs(s, {"h.1"});
         s.endofrecord(1);
       }},
      {"an undecodable element",
       [](CvStream& s) {
         int bogus_type = 987654;
         s.route(bogus_type);
         s.endofrecord(1);
       }},
      {"an object of another kind",
       [](CvStream& s) {
         send_summary(s, "", 1, 0);
         send_ending(s);
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer peer(c.answer);
      open(peer.port());
      EXPECT_EQ(run(CVR_JOBS_QUERY), CVR_API_COMM_ERROR);
      EXPECT_EQ(objects, nullptr);
      ASSERT_NE(err, nullptr);
      EXPECT_FALSE(err->text().empty());
    }
    delete err;
    err = nullptr;
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

TEST_F(QueryApiTest, ResourceManagerDownIsACommunicationError) {
  int port;
  {
    CvSocket probe(AF_INET, SOCK_STREAM);
    ASSERT_EQ(probe.listen(0, 1, "127.0.0.1"), 0);
    port = probe.localPort();
  }  // closed: nothing listens there now
  open(port);
  EXPECT_EQ(run(CVR_JOBS_QUERY), CVR_API_COMM_ERROR);
  ASSERT_NE(err, nullptr);
  std::string text = err->text().c_str();
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  // The host the error is about, for the command's message.
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");
}

// The peer listens on 127.0.0.1 only: the first resource manager of the list
// refuses, the second answers and is the one in use.
TEST_F(QueryApiTest, NextResourceManagerOfTheListServesWhenTheFirstIsDown) {
  ResMgrPeer peer([](CvStream& s) {
    send_jobs(s, {"h.1"});
    send_ending(s);
  });
  open(peer.port(), "127.0.0.2 127.0.0.1");
  ASSERT_EQ(run(CVR_JOBS_QUERY), CVR_API_OK) << (err ? err->text().c_str() : "");
  EXPECT_EQ(count(), 1);
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");
}

char u1[] = "alice", u2[] = "bob", h1[] = "node1", j1[] = "h.1", s1[] = "h.1.0", c1[] = "small";
char* users[] = {u1, u2, nullptr};
char* hosts[] = {h1, nullptr};
char* jobids[] = {j1, nullptr};
char* stepids[] = {s1, nullptr};
char* classes[] = {c1, nullptr};

// The filters become the flags and lists the resource manager's handlers
// read.
TEST_F(QueryApiTest, FiltersBecomeTheRequestTheServerReads) {
  struct Case {
    const char* what;
    cvr_query_type_t type;
    std::vector<cvr_query_filter_t> filters;
    int command, flag;
    std::vector<std::string> users, hosts, jobs, steps, classes;
  } cases[] = {
      {"all jobs", CVR_JOBS_QUERY, {}, QueryJobsCmd, QUERY_ALL},
      {"jobs and steps",
       CVR_JOBS_QUERY,
       {{CVR_QUERY_JOBID, jobids}, {CVR_QUERY_STEPID, stepids}},
       QueryJobsCmd,
       QUERY_JOBID | QUERY_STEPID,
       {},
       {},
       {"h.1"},
       {"h.1.0"}},
      {"hosts and users",
       CVR_JOBS_QUERY,
       {{CVR_QUERY_HOST, hosts}, {CVR_QUERY_USER, users}},
       QueryJobsCmd,
       QUERY_HOST | QUERY_USER,
       {"alice", "bob"},
       {"node1"}},
      {"medium form", CVR_JOBS_QUERY, {{CVR_QUERY_MEDIUM, nullptr}}, QueryJobsCmd, QUERY_MEDIUM},
      {"an empty user list narrows nothing", CVR_JOBS_QUERY, {{CVR_QUERY_USER, nullptr}}, QueryJobsCmd, QUERY_ALL},
      {"class list", CVR_JOBS_QUERY, {{CVR_QUERY_CLASS, classes}}, QueryJobsCmd, QUERY_CLASS, {}, {}, {}, {},
       {"small"}},
      {"summary total", CVR_JOBQ_SUMMARY_QUERY, {}, QueryJobQueueSummaryCmd, QUERY_ALL},
      {"summary by user", CVR_JOBQ_SUMMARY_QUERY, {{CVR_QUERY_USER, nullptr}}, QueryJobQueueSummaryCmd, QUERY_USER},
      {"summary by class", CVR_JOBQ_SUMMARY_QUERY, {{CVR_QUERY_CLASS, nullptr}}, QueryJobQueueSummaryCmd,
       QUERY_CLASS},
      {"summary by group", CVR_JOBQ_SUMMARY_QUERY, {{CVR_QUERY_GROUP, nullptr}}, QueryJobQueueSummaryCmd,
       QUERY_GROUP},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer peer([](CvStream& s) { send_ending(s); });
      open(peer.port());
      EXPECT_EQ(run(c.type, c.filters), CVR_API_OK) << (err ? err->text().c_str() : "");
      const Seen& seen = peer.seen();
      EXPECT_EQ(seen.command, c.command);
      EXPECT_EQ(seen.flag, c.flag);
      EXPECT_EQ(seen.users, c.users);
      EXPECT_EQ(seen.hosts, c.hosts);
      EXPECT_EQ(seen.jobs, c.jobs);
      EXPECT_EQ(seen.steps, c.steps);
      EXPECT_EQ(seen.classes, c.classes);
      EXPECT_FALSE(seen.name.empty());  // the issuing user
    }
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

TEST_F(QueryApiTest, SummaryAttributesAreCopied) {
  ResMgrPeer peer([](CvStream& s) {
    send_summary(s, "alice", 3, 1);
    send_summary(s, "bob", 0, 2);
    send_ending(s);
  });
  open(peer.port());
  cvr_query_filter_t by_user{CVR_QUERY_USER, nullptr};
  ASSERT_EQ(run(CVR_JOBQ_SUMMARY_QUERY, {by_user}), CVR_API_OK);
  ASSERT_EQ(count(), 2);
  char* name = nullptr;
  int running = -1, held = -1, waiting = -1;
  EXPECT_EQ(cvr_get_data(rm, objects[0], CVR_JobSummaryName, &name, &err), CVR_API_OK);
  EXPECT_EQ(cvr_get_data(rm, objects[0], CVR_JobSummaryRunningCount, &running, &err), CVR_API_OK);
  EXPECT_EQ(cvr_get_data(rm, objects[1], CVR_JobSummaryHeldCount, &held, &err), CVR_API_OK);
  EXPECT_EQ(cvr_get_data(rm, objects[1], CVR_JobSummaryWaitingCount, &waiting, &err), CVR_API_OK);
  EXPECT_STREQ(name, "alice");
  free(name);
  EXPECT_EQ(running, 3);
  EXPECT_EQ(held, 2);
  EXPECT_EQ(waiting, 0);
}

// Misuse is refused with CVR_API_ERROR and an error object, never a crash.
TEST_F(QueryApiTest, MisuseIsRefused) {
  ResMgrPeer peer([](CvStream& s) {
    send_jobs(s, {"h.1"});
    send_ending(s);
  });
  open(peer.port());
  cvr_resmgr_handle_t second = nullptr;
  EXPECT_EQ(cvr_init_resmgr(CVR_API_VERSION, &second, &err), CVR_API_ERROR);
  EXPECT_EQ(second, nullptr);
  delete err;
  err = nullptr;
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"an unanswered query type", [&] { return cvr_query_set(rm, &query, CVR_ENERGYTAG_QUERY, 0, nullptr, &err); }},
      {"a filter the summary does not take",
       [&] {
         cvr_query_filter_t f{CVR_QUERY_JOBID, jobids};
         return cvr_query_set(rm, &query, CVR_JOBQ_SUMMARY_QUERY, 1, &f, &err);
       }},
      {"two summary groupings",
       [&] {
         cvr_query_filter_t f[] = {{CVR_QUERY_USER, nullptr}, {CVR_QUERY_CLASS, nullptr}};
         return cvr_query_set(rm, &query, CVR_JOBQ_SUMMARY_QUERY, 2, f, &err);
       }},
      {"a negative filter count", [&] { return cvr_query_set(rm, &query, CVR_JOBS_QUERY, -1, nullptr, &err); }},
      {"an unknown handle",
       [&] {
         int other = 0;
         return cvr_query_set(&other, &query, CVR_JOBS_QUERY, 0, nullptr, &err);
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), CVR_API_ERROR);
    EXPECT_EQ(query, nullptr);
    ASSERT_NE(err, nullptr);
    delete err;
    err = nullptr;
  }
  // A jobs query: the execution-daemon source is refused; an attribute of a
  // job summary asked of a job, or of an object never handed out, too.
  ASSERT_EQ(cvr_query_set(rm, &query, CVR_JOBS_QUERY, 0, nullptr, &err), CVR_API_OK);
  EXPECT_EQ(cvr_query_get_data(rm, query, CVR_QUERY_STARTD, "node1", &objects, &err), CVR_API_ERROR);
  delete err;
  err = nullptr;
  ASSERT_EQ(cvr_query_get_data(rm, query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &err), CVR_API_OK);
  ASSERT_EQ(count(), 1);
  int n = 0;
  EXPECT_EQ(cvr_get_data(rm, objects[0], CVR_JobSummaryRunningCount, &n, &err), CVR_API_ERROR);
  delete err;
  err = nullptr;
  EXPECT_EQ(cvr_get_data(rm, &n, CVR_JobSummaryRunningCount, &n, &err), CVR_API_ERROR);
}

TEST(QueryApiOpen, WrongVersionAndMissingConfigurationFail) {
  cvr_resmgr_handle_t rm = nullptr;
  CvError* err = nullptr;
  EXPECT_EQ(cvr_init_resmgr(409, &rm, &err), CVR_API_ERROR);
  ASSERT_NE(err, nullptr);
  delete err;
  err = nullptr;
  TempDir dir("qapiopen");
  setenv("CORVA_CONFIG", dir.file("absent.cfg").c_str(), 1);
  EXPECT_EQ(cvr_init_resmgr(CVR_API_VERSION, &rm, &err), CVR_API_ERROR);
  EXPECT_EQ(rm, nullptr);
  ASSERT_NE(err, nullptr);
  delete err;
}

}  // namespace
