// The query interface against an in-process peer that answers as the
// resource manager does: the connection preamble, then the command number
// with the QueryParms record, then one record of objects closed by the
// ending integer.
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
#include "api/query/QueryApi.h"
#include "api/query/RemoveEnergyTags.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "job/CvEnergyTag.h"
#include "job/Job.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldView.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

// What the peer saw of one request.
struct Seen {
  int command = -1;
  int flag = 0;
  std::vector<std::string> users, hosts, jobs, steps, classes, groups, etags;
  std::string name;
  // A removal request (DeleteEnergyTagCmd): its fields.
  std::string removal_user, removal_job, removal_tag;
  int64_t removal_deadline = -1;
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
  explicit ResMgrPeer(Answer answer, int connections = 1)
      : listener_(AF_INET, SOCK_STREAM), answer_(std::move(answer)) {
    port_ = listener_.listen(0, 4, "127.0.0.1") == 0 ? listener_.localPort() : -1;
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serve();
    });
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
    if (seen_.command == DeleteEnergyTagCmd) {
      string user, job, tag;
      int64_t deadline = 0;
      if (!s.route(user) || !s.route(job) || !s.route(tag) || !s.route(deadline) || !s.skiprecord()) return;
      seen_.removal_user = user.c_str();
      seen_.removal_job = job.c_str();
      seen_.removal_tag = tag.c_str();
      seen_.removal_deadline = deadline;
      s.encode();
      answer_(s);
      return;
    }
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
      seen_.etags = texts(q->ETagList);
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

// The peer's records are its own objects, never the registry's: the
// client decodes into the registry of this same process.
void send_machine(CvStream& s, const char* name) {
  auto* m = new CvMachine(name);
  m->get_ref("peer");
  send_element(s, m);
  m->rel_ref("peer");
}
CvMachineGroup* make_group(const char* name, const std::vector<std::string>& members) {
  auto* g = new CvMachineGroup;
  g->get_ref("peer");
  g->setMyName(string(name));
  for (const std::string& n : members) {
    auto* m = new CvMachine(n.c_str());
    g->add_member(m);  // the group's reference is the machine's only one
  }
  return g;
}
void send_group(CvStream& s, const char* name, const std::vector<std::string>& members) {
  CvMachineGroup* g = make_group(name, members);
  send_element(s, g);
  g->rel_ref("peer");
}
void send_cluster(CvStream& s, const char* name, const std::vector<std::string>& unavailable) {
  auto* c = new CvCluster;
  c->get_ref("peer");
  c->setMyName(string(name));
  for (const std::string& n : unavailable) {
    auto* m = new CvMachine(n.c_str());
    m->get_ref("peer");
    c->status()->add_unavailable(m);
    m->rel_ref("peer");
  }
  // As the resource manager answers the cluster query: with the status.
  c->route_with_status(s);
  c->rel_ref("peer");
}
void send_region(CvStream& s, const char* name) {
  auto* r = new CvRegion;
  r->get_ref("peer");
  r->set_name(string(name));
  send_element(s, r);
  r->rel_ref("peer");
}
// The execution daemon's answer to the workload statistics query: an int,
// then one empty record.
ResMgrPeer::Answer startd_answers(int code) {
  return [code](CvStream& s) {
    int v = code;
    s.route(v);
    s.endofrecord(1);
    s.endofrecord(1);
  };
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
  void open(int port, const char* resource_managers = "127.0.0.1", int startd_port = 0, const char* stanzas = "") {
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
    std::ofstream(dir.file("cluster.cfg")) << "RESOURCE_MANAGER_LIST = " << resource_managers << "\n"
                                           << "RESOURCE_MANAGER_STREAM_PORT = " << port << "\n"
                                           << "STARTD_STREAM_PORT = " << (startd_port ? startd_port : port)
                                           << "\n"
                                           << stanzas;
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
  std::string error_text() const { return err ? err->text().c_str() : ""; }
  void forget_error() {
    delete err;
    err = nullptr;
  }
  // The text attribute of a handed-out object ("" when it fails).
  std::string text_of(void* object, cvr_data_specification spec) {
    char* t = nullptr;
    if (cvr_get_data(rm, object, spec, &t, &err) != CVR_API_OK || !t) return "";
    std::string out(t);
    free(t);
    return out;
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
      {"regions", CVR_REGIONS_QUERY, {}, QueryRegionsCmd, QUERY_ALL},
      {"all machines", CVR_MACHINES_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
      {"named machines", CVR_MACHINES_QUERY, {{CVR_QUERY_HOST, hosts}}, QueryMachinesCmd, QUERY_HOST, {},
       {"node1"}},
      {"an empty host list names no machine", CVR_MACHINES_QUERY, {{CVR_QUERY_HOST, nullptr}}, QueryMachinesCmd,
       QUERY_ALL},
      {"all machine groups", CVR_MACHINE_GROUP_QUERY, {}, QueryMachineGroupCmd, QUERY_ALL},
      {"named machine groups", CVR_MACHINE_GROUP_QUERY, {{CVR_QUERY_HOST, hosts}}, QueryMachineGroupCmd,
       QUERY_HOST, {}, {"node1"}},
      {"the cluster", CVR_CLUSTER_QUERY, {}, QueryClustersCmd, QUERY_ALL},
      {"the cluster's energy", CVR_CLUSTER_QUERY, {{CVR_QUERY_ENERGY, nullptr}}, QueryClustersCmd, QUERY_ENERGY},
      {"across super nodes", CVR_ACROSS_SUPERNODE_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
      {"super nodes", CVR_SUPERNODE_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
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
      {"an unknown query type",
       [&] { return cvr_query_set(rm, &query, static_cast<cvr_query_type_t>(15), 0, nullptr, &err); }},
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
      {"a negative filter count",
       [&] { return cvr_query_set(rm, &query, CVR_JOBS_QUERY, -1, nullptr, &err); }},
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

// A filter a query type does not take is refused when the query is set,
// naming the filter.
TEST_F(QueryApiTest, FiltersATypeDoesNotTakeAreRefused) {
  ResMgrPeer peer([](CvStream& s) { send_ending(s); });
  open(peer.port());
  struct Case {
    cvr_query_type_t type;
    cvr_query_filter_type_t filter;
    const char* named;  // in the error text
  } cases[] = {
      {CVR_REGIONS_QUERY, CVR_QUERY_HOST, "CVR_QUERY_HOST"},
      {CVR_MACHINES_QUERY, CVR_QUERY_USER, "CVR_QUERY_USER"},
      {CVR_MACHINES_QUERY, CVR_QUERY_ENERGY, "CVR_QUERY_ENERGY"},
      {CVR_MACHINE_GROUP_QUERY, CVR_QUERY_STEPID, "CVR_QUERY_STEPID"},
      {CVR_CLUSTER_QUERY, CVR_QUERY_HOST, "CVR_QUERY_HOST"},
      {CVR_ACROSS_SUPERNODE_QUERY, CVR_QUERY_HOST, "CVR_QUERY_HOST"},
      {CVR_SUPERNODE_QUERY, CVR_QUERY_TOPOLOGY, "CVR_QUERY_TOPOLOGY"},
      {CVR_QLMSTAT_QUERY, CVR_QUERY_HOST, "CVR_QUERY_HOST"},
      {CVR_QLMSTAT_QUERY, CVR_QUERY_JOBID, "CVR_QUERY_JOBID"},
      {CVR_JOBS_QUERY, CVR_QUERY_ENERGY, "CVR_QUERY_ENERGY"},
      {CVR_ENERGYTAG_QUERY, CVR_QUERY_HOST, "CVR_QUERY_HOST"},
      {CVR_ENERGYTAG_QUERY, CVR_QUERY_JOBID, "CVR_QUERY_JOBID"},
      {CVR_JOBS_QUERY, CVR_QUERY_ETAGNAME, "CVR_QUERY_ETAGNAME"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " with " + c.named);
    cvr_query_filter_t f{c.filter, hosts};
    EXPECT_EQ(cvr_query_set(rm, &query, c.type, 1, &f, &err), CVR_API_ERROR);
    EXPECT_EQ(query, nullptr);
    EXPECT_NE(error_text().find(c.named), std::string::npos) << error_text();
    forget_error();
  }
}

// Each query type's answer is decoded into its own class and read through
// cvr_get_data. The machine query answers every machine inside the machine
// groups that hold them: a group gives its members, in name order.
TEST_F(QueryApiTest, EachTypesAnswerIsHandedOutAsItsClass) {
  struct Case {
    const char* what;
    cvr_query_type_t type;
    ResMgrPeer::Answer answer;
    cvr_data_specification name;
    std::vector<std::string> names;
  } cases[] = {
      {"named machines", CVR_MACHINES_QUERY,
       [](CvStream& s) {
         send_machine(s, "n2");
         send_machine(s, "n1");
         send_ending(s);
       },
       CVR_MachineName, {"n2", "n1"}},
      {"every machine, by group", CVR_MACHINES_QUERY,
       [](CvStream& s) {
         send_group(s, "rack1", {"n3", "n1", "n2"});
         send_group(s, "+gen", {"x1"});
         send_machine(s, "single");
         send_ending(s);
       },
       CVR_MachineName, {"n1", "n2", "n3", "x1", "single"}},
      {"super nodes", CVR_SUPERNODE_QUERY,
       [](CvStream& s) {
         send_group(s, "rack1", {"b", "a"});
         send_ending(s);
       },
       CVR_MachineName, {"a", "b"}},
      {"across super nodes", CVR_ACROSS_SUPERNODE_QUERY,
       [](CvStream& s) {
         send_machine(s, "a");
         send_ending(s);
       },
       CVR_MachineName, {"a"}},
      {"machine groups", CVR_MACHINE_GROUP_QUERY,
       [](CvStream& s) {
         send_group(s, "rack1", {"n1"});
         send_group(s, "rack2", {});
         send_ending(s);
       },
       CVR_MachineGroupName, {"rack1", "rack2"}},
      {"the cluster", CVR_CLUSTER_QUERY,
       [](CvStream& s) {
         send_cluster(s, "c1", {});
         send_ending(s);
       },
       CVR_ClusterName, {"c1"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer peer(c.answer);
      open(peer.port());
      ASSERT_EQ(run(c.type), CVR_API_OK) << error_text();
      std::vector<std::string> got;
      for (int i = 0; i < count(); ++i) got.push_back(text_of(objects[i], c.name));
      EXPECT_EQ(got, c.names) << error_text();
      if (c.name == CVR_MachineName) {
        ASSERT_GT(count(), 0);
        EXPECT_NE(dynamic_cast<CvMachine*>(static_cast<CvMachine*>(objects[0])), nullptr);
      }
    }
    EXPECT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

// Regions travel as their own records.
TEST_F(QueryApiTest, RegionsAreHandedOutAsRegions) {
  ResMgrPeer peer([](CvStream& s) {
    send_region(s, "north");
    send_region(s, "south");
    send_ending(s);
  });
  open(peer.port());
  ASSERT_EQ(run(CVR_REGIONS_QUERY), CVR_API_OK) << error_text();
  ASSERT_EQ(count(), 2);
  string name;
  static_cast<CvRegion*>(objects[1])->get_name(name);
  EXPECT_STREQ(name.c_str(), "south");
}

// The cluster's unavailable machines are handed out with it: cvr_get_data
// reads them as machines until the query is freed.
TEST_F(QueryApiTest, TheClustersUnavailableMachinesAreReadThroughTheInterface) {
  ResMgrPeer peer([](CvStream& s) {
    send_cluster(s, "c1", {"down1", "down2"});
    send_ending(s);
  });
  open(peer.port());
  ASSERT_EQ(run(CVR_CLUSTER_QUERY), CVR_API_OK) << error_text();
  ASSERT_EQ(count(), 1);
  int n = -1;
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_ClusterGetUnavailableMachineList, &n, &err), CVR_API_OK);
  EXPECT_EQ(n, 2);
  std::vector<std::string> names;
  std::vector<void*> machines;
  CvMachine* m = nullptr;
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_ClusterGetFirstUnavailableMachine, &m, &err), CVR_API_OK);
  while (m) {
    machines.push_back(m);
    names.push_back(text_of(m, CVR_MachineName));
    ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_ClusterGetNextUnavailableMachine, &m, &err), CVR_API_OK);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"down1", "down2"}));
  EXPECT_EQ(Machine::find_machine("down1", 1), nullptr) << "the answer's machines stay out of the registry";
  ASSERT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
  char* t = nullptr;
  EXPECT_EQ(cvr_get_data(rm, machines[0], CVR_MachineName, &t, &err), CVR_API_ERROR);
}

// An answer holding an object of another class than the query's is a
// communication error, and nothing of it is handed out.
TEST_F(QueryApiTest, AnObjectOfTheWrongClassIsRefused) {
  struct Case {
    const char* what;
    cvr_query_type_t type;
    ResMgrPeer::Answer answer;
  } cases[] = {
      {"a summary for machines", CVR_MACHINES_QUERY,
       [](CvStream& s) {
         send_machine(s, "n1");
         send_summary(s, "", 1, 0);
         send_ending(s);
       }},
      {"a machine for machine groups", CVR_MACHINE_GROUP_QUERY,
       [](CvStream& s) {
         send_machine(s, "n1");
         send_ending(s);
       }},
      {"a machine group for the cluster", CVR_CLUSTER_QUERY,
       [](CvStream& s) {
         send_group(s, "rack1", {"n1"});
         send_ending(s);
       }},
      {"a cluster for regions", CVR_REGIONS_QUERY,
       [](CvStream& s) {
         send_cluster(s, "c1", {});
         send_ending(s);
       }},
      {"a job for super nodes", CVR_SUPERNODE_QUERY,
       [](CvStream& s) {
         send_jobs(s, {"h.1"});
         send_ending(s);
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer peer(c.answer);
      open(peer.port());
      EXPECT_EQ(run(c.type), CVR_API_COMM_ERROR);
      EXPECT_EQ(objects, nullptr);
      EXPECT_NE(error_text().find("unexpected kind"), std::string::npos) << error_text();
    }
    forget_error();
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

// A large cluster's machines: the groups of 50,000 machines are taken apart
// without entering the machines in the registry, and freeing the query
// ends them (a leak-checking build sees any left over).
TEST_F(QueryApiTest, ManyMachinesAreHandedOutAndFreed) {
  constexpr int kMachines = 50000;
  std::vector<std::string> names;
  for (int i = 0; i < kMachines; ++i) names.push_back("m" + std::to_string(100000 + i));
  CvMachineGroup* sent = make_group("rack", names);
  ResMgrPeer peer([&](CvStream& s) {
    send_element(s, sent);
    send_ending(s);
  });
  std::vector<Machine*> before = Machine::snapshot("test");
  size_t known = before.size();
  for (Machine* m : before) m->rel_ref("test");
  open(peer.port());
  ASSERT_EQ(run(CVR_MACHINES_QUERY), CVR_API_OK) << error_text();
  ASSERT_EQ(count(), kMachines);
  EXPECT_EQ(text_of(objects[0], CVR_MachineName), names.front());
  EXPECT_EQ(text_of(objects[kMachines - 1], CVR_MachineName), names.back());
  auto* first = static_cast<CvMachine*>(objects[0]);
  EXPECT_EQ(first->display_ref(), 1);  // the query's reference alone
  std::vector<Machine*> after = Machine::snapshot("test");
  EXPECT_EQ(after.size(), known);
  for (Machine* m : after) m->rel_ref("test");
  EXPECT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
  sent->rel_ref("peer");
}

// A machine of the command's own configuration is decoded in place: two
// queries may hand out the same object, and freeing one leaves it readable
// through the other.
TEST_F(QueryApiTest, AMachineHandedOutByTwoQueriesStaysReadableUntilBothAreFreed) {
  ResMgrPeer peer(
      [](CvStream& s) {
        send_group(s, "rack1", {"n1", "n2"});
        send_ending(s);
      },
      2);
  open(peer.port(), "127.0.0.1", 0, "[machine n1]\n");
  auto known = Ref<Machine>::adopt(Machine::find_machine("n1", 1), "test");
  ASSERT_TRUE(known);
  ASSERT_EQ(run(CVR_MACHINES_QUERY), CVR_API_OK) << error_text();
  ASSERT_EQ(count(), 2);
  void* first = objects[0];
  EXPECT_EQ(first, static_cast<void*>(dynamic_cast<CvMachine*>(known.get())));
  cvr_query_handle_t second = nullptr;
  void** again = nullptr;
  ASSERT_EQ(cvr_query_set(rm, &second, CVR_MACHINES_QUERY, 0, nullptr, &err), CVR_API_OK);
  ASSERT_EQ(cvr_query_get_data(rm, second, CVR_QUERY_RESOURCE_MANAGER, nullptr, &again, &err), CVR_API_OK)
      << error_text();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], first);
  ASSERT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
  EXPECT_EQ(text_of(first, CVR_MachineName), "n1");
  ASSERT_EQ(cvr_query_free_data(rm, &second, &err), CVR_API_OK);
  char* t = nullptr;
  EXPECT_EQ(cvr_get_data(rm, first, CVR_MachineName, &t, &err), CVR_API_ERROR);
}

// What the resource manager answers of machines (a cluster's unavailable
// machines, the members of its group copies) never changes or adds to the
// command's own machines, also when the answer then fails.
TEST_F(QueryApiTest, AnswersLeaveTheCommandsOwnMachinesAlone) {
  auto told = [](const char* name) {
    auto* m = new CvMachine(name);
    m->set_architecture(string("FROM_RESMGR"));
    return m;
  };
  auto send_answer_group = [&](CvStream& s) {
    CvMachineGroup g;
    g.setMyName(string("rack1"));
    g.set_answer_form(CvMachineGroup::ANSWER);
    for (const char* n : {"n1", "brandnew"}) g.add_member(told(n));
    Element* e = &g;
    s.route(e);
  };
  struct Case {
    const char* what;
    cvr_query_type_t type;
    ResMgrPeer::Answer answer;
    int rc;
  } cases[] = {
      {"the cluster's unavailable machines", CVR_CLUSTER_QUERY,
       [&](CvStream& s) {
         CvCluster c;
         c.setMyName(string("c1"));
         for (const char* n : {"n1", "brandnew"}) c.status()->add_unavailable(told(n));
         c.route_with_status(s);
         send_ending(s);
       },
       CVR_API_OK},
      {"a group's members in an answer that then fails", CVR_MACHINES_QUERY,
       [&](CvStream& s) {
         send_answer_group(s);
         send_summary(s, "", 1, 0);
         send_ending(s);
       },
       CVR_API_COMM_ERROR},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer peer(c.answer);
      open(peer.port(), "127.0.0.1", 0, "[machine n1]\n");
      auto known = Ref<Machine>::adopt(Machine::find_machine("n1", 1), "test");
      auto* mine = dynamic_cast<CvMachine*>(known.get());
      ASSERT_NE(mine, nullptr);
      mine->set_architecture(string("CONFIGURED"));
      EXPECT_EQ(run(c.type), c.rc) << error_text();
      EXPECT_STREQ(mine->get_architecture().c_str(), "CONFIGURED");
      EXPECT_EQ(Machine::find_machine("brandnew", 1), nullptr);
    }
    forget_error();
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

// The workload statistics query goes to the execution daemon of the named
// host, which on this platform measures nothing: each of its answers is an
// error naming the host, and nothing is handed out.
TEST_F(QueryApiTest, WorkloadStatisticsAskTheExecutionDaemon) {
  struct Case {
    const char* what;
    ResMgrPeer::Answer answer;
    int rc;
    const char* says;
  } cases[] = {
      {"resources not enforced", startd_answers(3), CVR_API_ERROR, "not enforced"},
      {"a query flag not valid", startd_answers(1), CVR_API_ERROR, "refused"},
      {"an answer of its own", startd_answers(0), CVR_API_ERROR, "answered"},
      {"no answer", [](CvStream&) {}, CVR_API_COMM_ERROR, "cannot be read"},
      {"the answer without its empty record",
       [](CvStream& s) {
         int v = 3;
         s.route(v);
         s.endofrecord(1);
       },
       CVR_API_COMM_ERROR, "cannot be read"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResMgrPeer startd(c.answer);
      open(1, "127.0.0.2", startd.port());
      cvr_query_filter_t f{CVR_QUERY_STEPID, stepids};
      ASSERT_EQ(cvr_query_set(rm, &query, CVR_QLMSTAT_QUERY, 1, &f, &err), CVR_API_OK);
      ResourceManagerApiProcess::theResourceManagerApiProcess->set_resource_manager(string("rm.host"));
      EXPECT_EQ(cvr_query_get_data(rm, query, CVR_QUERY_STARTD, "127.0.0.1", &objects, &err), c.rc);
      EXPECT_EQ(objects, nullptr);
      EXPECT_NE(error_text().find(c.says), std::string::npos) << error_text();
      EXPECT_NE(error_text().find("127.0.0.1"), std::string::npos) << error_text();
      EXPECT_EQ(startd.seen().command, QueryQlmStatCmd);
      EXPECT_EQ(startd.seen().flag, QUERY_STEPID);
      EXPECT_EQ(startd.seen().steps, std::vector<std::string>{"h.1.0"});
      // The resource manager in use is not the execution daemon's host.
      EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
                   "rm.host");
    }
    forget_error();
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

// Sources and hosts that do not fit the query are refused before anything
// is sent; an execution daemon that cannot be reached is a communication
// error.
TEST_F(QueryApiTest, WorkloadStatisticsSourcesAndUnreachableHosts) {
  int closed;
  {
    CvSocket probe(AF_INET, SOCK_STREAM);
    ASSERT_EQ(probe.listen(0, 1, "127.0.0.1"), 0);
    closed = probe.localPort();
  }
  open(closed, "127.0.0.1", closed);
  cvr_query_filter_t f{CVR_QUERY_STEPID, stepids};
  struct Case {
    const char* what;
    cvr_query_type_t type;
    cvr_query_source_t source;
    const char* host;
    int rc;
  } cases[] = {
      {"statistics from the resource manager", CVR_QLMSTAT_QUERY, CVR_QUERY_RESOURCE_MANAGER, nullptr,
       CVR_API_ERROR},
      {"statistics without a host", CVR_QLMSTAT_QUERY, CVR_QUERY_STARTD, nullptr, CVR_API_ERROR},
      {"statistics from an empty host name", CVR_QLMSTAT_QUERY, CVR_QUERY_STARTD, "", CVR_API_ERROR},
      {"machines from an execution daemon", CVR_MACHINES_QUERY, CVR_QUERY_STARTD, "127.0.0.1", CVR_API_ERROR},
      {"the cluster from an execution daemon", CVR_CLUSTER_QUERY, CVR_QUERY_STARTD, "127.0.0.1", CVR_API_ERROR},
      {"statistics from a daemon that is down", CVR_QLMSTAT_QUERY, CVR_QUERY_STARTD, "127.0.0.1",
       CVR_API_COMM_ERROR},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = c.type == CVR_QLMSTAT_QUERY ? 1 : 0;
    ASSERT_EQ(cvr_query_set(rm, &query, c.type, n, n ? &f : nullptr, &err), CVR_API_OK);
    EXPECT_EQ(cvr_query_get_data(rm, query, c.source, c.host, &objects, &err), c.rc);
    EXPECT_EQ(objects, nullptr);
    EXPECT_FALSE(error_text().empty());
    if (c.rc == CVR_API_COMM_ERROR) {
      EXPECT_NE(error_text().find("127.0.0.1"), std::string::npos) << error_text();
    }
    forget_error();
    ASSERT_EQ(cvr_query_free_data(rm, &query, &err), CVR_API_OK);
  }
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

// The energy tag answer: the number of tags, the tags, the ending integer.
void send_etags(CvStream& s, int announced, const std::vector<const char*>& names) {
  int n = announced;
  s.route(n);
  for (const char* name : names) {
    auto* t = new CvEnergyTag(string(name), 1001);
    t->get_ref("peer");
    t->user_name = string("alice");
    t->add_entry(2400000, 180.0, 0.0, 1100, 0.0);
    t->add_entry(2000000, 150.0, 0.125, 1300, 0.25);
    send_element(s, t);
    t->rel_ref("peer");
  }
  send_ending(s);
}

char t1[] = "t1";
char* tagnames[] = {t1, nullptr};

TEST_F(QueryApiTest, EnergyTagsAreAnsweredAfterTheirCount) {
  ResMgrPeer peer([](CvStream& s) { send_etags(s, 2, {"t1", "t2"}); });
  open(peer.port());
  ASSERT_EQ(run(CVR_ENERGYTAG_QUERY,
                {{CVR_QUERY_USER, users}, {CVR_QUERY_STEPID, stepids}, {CVR_QUERY_ETAGNAME, tagnames}}),
            CVR_API_OK)
      << error_text();
  EXPECT_EQ(peer.seen().command, QueryEnergyTagCmd);
  EXPECT_EQ(peer.seen().flag, QUERY_USER | QUERY_STEPID | QUERY_ETAGNAME);
  EXPECT_EQ(peer.seen().users, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(peer.seen().steps, std::vector<std::string>{"h.1.0"});
  EXPECT_EQ(peer.seen().etags, std::vector<std::string>{"t1"});
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(text_of(objects[0], CVR_EnergyTagName), "t1");
  EXPECT_EQ(text_of(objects[1], CVR_EnergyTagName), "t2");
  EXPECT_EQ(text_of(objects[1], CVR_EnergyTagUserName), "alice");
  int n = 0;
  int uid = 0;
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_EnergyTagSize, &n, &err), CVR_API_OK);
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_EnergyTagUserId, &uid, &err), CVR_API_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(uid, 1001);
  int* freqs = nullptr;
  double* saving = nullptr;
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_EnergyTagFrequencies, &freqs, &err), CVR_API_OK);
  ASSERT_EQ(cvr_get_data(rm, objects[0], CVR_EnergyTagEnergySavingPct, &saving, &err), CVR_API_OK);
  EXPECT_EQ(freqs[0], 2400000);
  EXPECT_EQ(freqs[1], 2000000);
  EXPECT_DOUBLE_EQ(saving[1], 0.125);
  free(freqs);
  free(saving);
  // No filter: every tag.
  cvr_query_free_data(rm, &query, nullptr);
  ResMgrPeer all([](CvStream& s) { send_etags(s, 0, {}); });
  ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  open(all.port());
  EXPECT_EQ(run(CVR_ENERGYTAG_QUERY), CVR_API_OK) << error_text();
  EXPECT_EQ(objects, nullptr);
  EXPECT_EQ(all.seen().flag, QUERY_ALL);
}

// An energy tag answer is handed out whole or not at all.
TEST_F(QueryApiTest, EnergyTagAnswersThatBreakAreRefused) {
  struct Case {
    const char* what;
    ResMgrPeer::Answer answer;
    int rc;
    const char* said;  // in the error text
  } cases[] = {
      {"energy awareness disabled", [](CvStream& s) { send_etags(s, -2, {}); }, CVR_API_ERROR, "disabled"},
      {"fewer tags than announced", [](CvStream& s) { send_etags(s, 2, {"t1"}); }, CVR_API_COMM_ERROR,
       "announced 2"},
      {"more tags than announced",
       [](CvStream& s) {
         send_etags(s, 1, {"t1", "t2"});
       },
       CVR_API_COMM_ERROR, "announced 1"},
      {"a negative count", [](CvStream& s) { send_etags(s, -5, {}); }, CVR_API_COMM_ERROR, "announced -5"},
      {"no count", [](CvStream&) {}, CVR_API_COMM_ERROR, "cannot be read"},
      {"a job for a tag",
       [](CvStream& s) {
         int n = 1;
         s.route(n);
         send_jobs(s, {"h.1"});
         send_ending(s);
       },
       CVR_API_COMM_ERROR, "unexpected kind"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResMgrPeer peer(c.answer);
    open(peer.port());
    EXPECT_EQ(run(CVR_ENERGYTAG_QUERY), c.rc);
    EXPECT_EQ(objects, nullptr);
    EXPECT_NE(error_text().find(c.said), std::string::npos) << error_text();
    forget_error();
    cvr_query_free_data(rm, &query, nullptr);
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  }
}

// cvr_remove_energy_tags sends the user, the id, the tag name and the
// deadline and reads one acknowledgement.
TEST_F(QueryApiTest, RemovingEnergyTagsAnswersTheAcknowledgement) {
  auto acks = [](int ack) {
    return [ack](CvStream& s) {
      int v = ack;
      s.route(v);
      s.endofrecord(1);
    };
  };
  struct Case {
    const char* what;
    ResMgrPeer::Answer answer;
    int rc;
    int count;
    const char* said;
  } cases[] = {
      {"three removed", acks(3), CVR_API_OK, 3, ""},
      {"none matched", acks(0), CVR_API_OK, 0, ""},
      {"refused or failed", acks(-1), CVR_API_ERROR, 0, "refused"},
      {"energy awareness disabled", acks(-2), CVR_API_ERROR, 0, "disabled"},
      {"no acknowledgement", [](CvStream&) {}, CVR_API_COMM_ERROR, 0, "did not acknowledge"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResMgrPeer peer(c.answer);
    open(peer.port());
    int n = -7;
    EXPECT_EQ(cvr_remove_energy_tags(rm, "alice", "t1", "h.12", 1767225600, &n, &err), c.rc);
    EXPECT_EQ(n, c.count);
    EXPECT_NE(error_text().find(c.said), std::string::npos) << error_text();
    forget_error();
    ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
    EXPECT_EQ(peer.seen().command, DeleteEnergyTagCmd);
    EXPECT_EQ(peer.seen().removal_user, "alice");
    EXPECT_EQ(peer.seen().removal_job, "h.12");
    EXPECT_EQ(peer.seen().removal_tag, "t1");
    EXPECT_EQ(peer.seen().removal_deadline, 1767225600);
  }
  // Any tag, any job, no time: empty texts and 0.
  ResMgrPeer any(acks(1));
  open(any.port());
  int n = 0;
  EXPECT_EQ(cvr_remove_energy_tags(rm, "alice", nullptr, nullptr, 0, &n, &err), CVR_API_OK) << error_text();
  EXPECT_EQ(n, 1);
  ASSERT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
  EXPECT_EQ(any.seen().removal_tag, "");
  EXPECT_EQ(any.seen().removal_job, "");
  EXPECT_EQ(any.seen().removal_deadline, 0);
}

TEST_F(QueryApiTest, RemovingEnergyTagsWithoutAUserOrADaemonFails) {
  // Port 1: nobody listens there.
  open(1);
  int n = -7;
  EXPECT_EQ(cvr_remove_energy_tags(rm, nullptr, "t1", nullptr, 0, &n, &err), CVR_API_ERROR);
  EXPECT_EQ(n, 0);
  forget_error();
  EXPECT_EQ(cvr_remove_energy_tags(rm, "", "t1", nullptr, 0, &n, &err), CVR_API_ERROR);
  forget_error();
  EXPECT_EQ(cvr_remove_energy_tags(rm, "alice", "t1", nullptr, 0, nullptr, &err), CVR_API_ERROR);
  forget_error();
  int other = 0;
  EXPECT_EQ(cvr_remove_energy_tags(&other, "alice", "t1", nullptr, 0, &n, &err), CVR_API_ERROR);
  forget_error();
  // Nobody listens: a communication error naming the resource manager.
  EXPECT_EQ(cvr_remove_energy_tags(rm, "alice", "t1", nullptr, 0, &n, &err), CVR_API_COMM_ERROR);
  EXPECT_NE(error_text().find("127.0.0.1"), std::string::npos) << error_text();
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");
}

}  // namespace
