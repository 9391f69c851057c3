#include "api/query/QueryApi.h"

#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMasterConfig.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {

// Bounds of one conversation with a daemon: the connect, each read and
// write, and the whole conversation (a peer that sends a byte now and then
// would otherwise hold the command for ever).
constexpr int kConnectTimeoutMs = 15000;
constexpr int kIoTimeoutMs = 60000;
constexpr int kConversationMs = 300000;
// An answer with more objects than this is refused rather than eating the
// process's memory (a job object takes some kilobytes).
constexpr int kMaxObjects = 1000000;
// An answer of many jobs is megabytes: it is read in blocks of this size
// rather than of 4 KB, each read being a system call and a setting of the
// socket's time-outs.
constexpr unsigned kAnswerBlock = 256u << 10;

// A socket whose reads and writes all end by one deadline: each waits at
// most the shorter of the time-out and the time left, and none starts once
// the deadline has passed (ETIMEDOUT).
class DeadlineSocket : public CvSocket {
 public:
  DeadlineSocket(int family, int type, int total_ms)
      : CvSocket(family, type), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms)) {}
  ssize_t read(void* buf, size_t n) override {
    if (!arm()) return -1;
    return CvSocket::read(buf, n);
  }
  ssize_t write(const void* buf, size_t n) override {
    if (!arm()) return -1;
    return CvSocket::write(buf, n);
  }

 private:
  bool arm() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int ms = left.count() < kIoTimeoutMs ? static_cast<int>(left.count()) : kIoTimeoutMs;
    setTimeouts(ms, ms);
    return true;
  }
  std::chrono::steady_clock::time_point deadline_;
};

const char* const kResMgrName = "Corva_resource_mgr";

struct QueryState {
  cvr_query_type_t type = CVR_JOBS_QUERY;
  int command = 0;
  Ref<QueryParms> parms;
  std::vector<Element*> objects;
  void** array = nullptr;  // NULL-ended, malloc'd; entries point into objects
  const FieldView* view = nullptr;  // the answer's objects are read under it
};

struct ResMgrState {
  std::set<QueryState*> queries;
  // Every object handed out by a live query, with its query's type.
  std::unordered_map<void*, cvr_query_type_t> handed_out;
};

// The one open interface (the commands open one at a time).
ResMgrState* g_state = nullptr;

int fail(CvError** err, int rc, CvError* e) {
  if (err)
    *err = e;
  else
    delete e;
  return rc;
}

// Each message is one line, as CvError::explain prints it.
#define API_ERROR(err, fmt, ...) \
  fail(err, CVR_API_ERROR, new CvError(0, CvError::SEVERROR, nullptr, fmt "\n" __VA_OPT__(, ) __VA_ARGS__))
#define COMM_ERROR(err, fmt, ...) \
  fail(err, CVR_API_COMM_ERROR, new CvError(0, CvError::SEVERROR, nullptr, fmt "\n" __VA_OPT__(, ) __VA_ARGS__))

ResMgrState* state_of(cvr_resmgr_handle_t h) { return static_cast<ResMgrState*>(h); }

bool known_handle(cvr_resmgr_handle_t h) {
  return h && h == g_state && ResourceManagerApiProcess::theResourceManagerApiProcess;
}

// The pointer handed out for e: e as the object type of the query, NULL
// when e is of another kind.
void* object_of(cvr_query_type_t type, Element* e) {
  if (type == CVR_JOBS_QUERY) return static_cast<void*>(dynamic_cast<Job*>(e));
  return static_cast<void*>(dynamic_cast<JobSummary*>(e));
}

// The query holds one reference on every object it hands out, so that a
// caller's own get_ref/rel_ref pair cannot free it under the query.
void hold(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) c->get_ref("cvr_query_get_data");
}
void let_go(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) {
    c->rel_ref("cvr_query_get_data");
  } else {
    release_element(e);
  }
}

void drop_objects(ResMgrState* rm, QueryState* q) {
  for (Element* e : q->objects) {
    if (rm) rm->handed_out.erase(object_of(q->type, e));
    let_go(e);
  }
  q->objects.clear();
  free(q->array);
  q->array = nullptr;
}

void free_query(ResMgrState* rm, QueryState* q) {
  drop_objects(rm, q);
  q->parms.reset(__PRETTY_FUNCTION__);
  delete q;
}

const char* filter_name(int t) {
  static const char* const names[] = {"CVR_QUERY_USER",     "CVR_QUERY_GROUP",     "CVR_QUERY_JOBID",
                                      "CVR_QUERY_STEPID",   "CVR_QUERY_STARTDATE", "CVR_QUERY_ENDDATE",
                                      "CVR_QUERY_HOST",     "CVR_QUERY_MEDIUM",    "CVR_QUERY_TOPOLOGY",
                                      "CVR_QUERY_CLASS",    "CVR_QUERY_ENERGY",    "CVR_QUERY_ETAGNAME"};
  return t >= 0 && t < static_cast<int>(sizeof names / sizeof names[0]) ? names[t] : "unknown";
}

// Copies a NULL-ended text list; answers whether it held any text.
bool copy_list(char** texts, Vector<string>& out) {
  for (char** p = texts; p && *p; ++p) out.insert(string(*p));
  return out.size() > 0;
}

// The invoking user, for the request's issuer fields.
void set_issuer(QueryParms* q) {
  q->Uid = static_cast<int>(getuid());
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found) q->Name = string(found->pw_name);
}

// Translates the filters of a jobs query into the request's flags and lists.
int jobs_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    switch (f[i].filter_type) {
      case CVR_QUERY_JOBID:
        if (copy_list(f[i].filter_data, q->JobList)) q->Flag |= QUERY_JOBID;
        break;
      case CVR_QUERY_STEPID:
        if (copy_list(f[i].filter_data, q->StepList)) q->Flag |= QUERY_STEPID;
        break;
      case CVR_QUERY_HOST:
        if (copy_list(f[i].filter_data, q->HostList)) q->Flag |= QUERY_HOST;
        break;
      case CVR_QUERY_USER:
        if (copy_list(f[i].filter_data, q->UserList)) q->Flag |= QUERY_USER;
        break;
      case CVR_QUERY_CLASS:
        if (copy_list(f[i].filter_data, q->ClassList)) q->Flag |= QUERY_CLASS;
        break;
      case CVR_QUERY_GROUP:
        if (copy_list(f[i].filter_data, q->GroupList)) q->Flag |= QUERY_GROUP;
        break;
      case CVR_QUERY_MEDIUM:
        q->Flag |= QUERY_MEDIUM;
        break;
      default:
        return API_ERROR(err, "The filter %s (%d) cannot be used with a job query.", filter_name(f[i].filter_type),
                         static_cast<int>(f[i].filter_type));
    }
  }
  if (q->Flag == 0) q->Flag = QUERY_ALL;
  return CVR_API_OK;
}

// The summary's grouping: one of user, class or group, or none (the total).
int summary_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    int bit = 0;
    switch (f[i].filter_type) {
      case CVR_QUERY_USER:
        bit = QUERY_USER;
        copy_list(f[i].filter_data, q->UserList);
        break;
      case CVR_QUERY_CLASS:
        bit = QUERY_CLASS;
        copy_list(f[i].filter_data, q->ClassList);
        break;
      case CVR_QUERY_GROUP:
        bit = QUERY_GROUP;
        copy_list(f[i].filter_data, q->GroupList);
        break;
      default:
        return API_ERROR(err, "The filter %s (%d) cannot be used with a job queue summary query.",
                         filter_name(f[i].filter_type), static_cast<int>(f[i].filter_type));
    }
    if (q->Flag != 0 && q->Flag != bit)
      return API_ERROR(err, "A job queue summary query is grouped by one of user, class or group only.");
    q->Flag = bit;
  }
  if (q->Flag == 0) q->Flag = QUERY_ALL;
  return CVR_API_OK;
}

// One conversation: preamble, the command with the request, the answer.
// COMM_ERROR for everything that went wrong on the wire; reached tells
// whether the daemon accepted the connection at all.
int converse(const char* host, int port, QueryState* q, CvError** err, bool& reached) {
  reached = false;
  auto* sock = new DeadlineSocket(AF_INET, SOCK_STREAM, kConversationMs);
  if (sock->connect(host, port, kConnectTimeoutMs) < 0) {
    int e = errno;
    delete sock;
    return COMM_ERROR(err, "Cannot connect to the %s daemon on host %s, port %d: %s.", kResMgrName, host, port,
                      strerror(e));
  }
  reached = true;
  sock->setTimeouts(kIoTimeoutMs, kIoTimeoutMs);
  CvStream s(sock, 0, kAnswerBlock);  // the stream owns the socket
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str()))
    return COMM_ERROR(err, "Cannot send to the %s daemon on host %s.", kResMgrName, host);
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord())
    return COMM_ERROR(err, "The %s daemon on host %s did not answer the connection.", kResMgrName, host);
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactResd, q->command));
  int cmd = q->command;
  Element* parms = q->parms.get();
  if (!s.route(cmd) || !s.route(parms) || !s.endofrecord(1))
    return COMM_ERROR(err, "Cannot send the query to the %s daemon on host %s.", kResMgrName, host);
  s.routeFlag(0);
  s.decode();
  s.view = q->view;
  std::vector<Element*> got;
  auto give_up = [&](int rc, CvError* e) {
    for (Element* x : got) let_go(x);
    return fail(err, rc, e);
  };
  for (;;) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e)
      return give_up(CVR_API_COMM_ERROR, new CvError(0, CvError::SEVERROR, nullptr,
                                                     "The answer of the %s daemon on host %s cannot be read.\n",
                                                     kResMgrName, host));
    int ending = 0;
    if (e->type() == CV_IntegerType && e->to_int(ending)) {
      release_element(e);
      break;
    }
    if (!object_of(q->type, e)) {
      release_element(e);
      return give_up(CVR_API_COMM_ERROR,
                     new CvError(0, CvError::SEVERROR, nullptr,
                                 "The %s daemon on host %s answered an object of an unexpected kind.\n", kResMgrName,
                                 host));
    }
    if (static_cast<int>(got.size()) >= kMaxObjects) {
      release_element(e);
      return give_up(CVR_API_ERROR, new CvError(0, CvError::SEVERROR, nullptr,
                                                "The answer of the %s daemon on host %s holds more than %d objects.\n",
                                                kResMgrName, host, kMaxObjects));
    }
    hold(e);
    got.push_back(e);
  }
  s.skiprecord();
  // A polite end; the answer is complete whether or not this gets through.
  s.encode();
  int end = EOCMD;
  if (s.route(end)) s.endofrecord(1);
  q->objects = std::move(got);
  return CVR_API_OK;
}

}  // namespace

int cvr_init_resmgr(int version, cvr_resmgr_handle_t* handle, CvError** err) {
  if (!handle) return API_ERROR(err, "cvr_init_resmgr: no handle address was given.");
  *handle = nullptr;
  if (version != CVR_API_VERSION)
    return API_ERROR(err, "cvr_init_resmgr: interface version %d is not supported (this library speaks %d).",
                     version, CVR_API_VERSION);
  if (g_state) return API_ERROR(err, "cvr_init_resmgr: the interface is already open.");
  CvConfig::initialize();
  CvMasterConfig master;
  CvConfigParser parser;
  try {
    parser.read_configuration(master);
  } catch (CvError* ce) {
    CvError* e = new CvError(0, CvError::SEVERROR, nullptr, "The configuration cannot be read: %s\n", ce->text().c_str());
    delete ce;
    return fail(err, CVR_API_ERROR, e);
  }
  auto* rm = new ResMgrState;
  ResourceManagerApiProcess::theResourceManagerApiProcess = new ResourceManagerApiProcess;
  g_state = rm;
  *handle = rm;
  return CVR_API_OK;
}

int cvr_query_set(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, cvr_query_type_t type, int filter_count,
                  cvr_query_filter_t* filters, CvError** err) {
  if (!query) return API_ERROR(err, "cvr_query_set: no query address was given.");
  *query = nullptr;
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_set: the interface is not open.");
  if (filter_count < 0 || (filter_count > 0 && !filters))
    return API_ERROR(err, "cvr_query_set: %d filters were given.", filter_count);
  auto* q = new QueryState;
  q->type = type;
  q->parms = Ref<QueryParms>(new QueryParms(CMD_FROM_USER), __PRETTY_FUNCTION__);
  set_issuer(q->parms.get());
  int rc;
  switch (type) {
    case CVR_JOBS_QUERY:
      q->command = QueryJobsCmd;
      rc = jobs_parms(q->parms.get(), filter_count, filters, err);
      break;
    case CVR_JOBQ_SUMMARY_QUERY:
      q->command = QueryJobQueueSummaryCmd;
      rc = summary_parms(q->parms.get(), filter_count, filters, err);
      break;
    default:
      rc = API_ERROR(err, "cvr_query_set: the query type %d is not supported.", static_cast<int>(type));
      break;
  }
  if (rc != CVR_API_OK) {
    free_query(nullptr, q);
    return rc;
  }
  state_of(handle)->queries.insert(q);
  *query = q;
  return CVR_API_OK;
}

int cvr_query_get_data(cvr_resmgr_handle_t handle, cvr_query_handle_t query, cvr_query_source_t source,
                       const char* host, void*** objects, CvError** err) {
  if (!objects) return API_ERROR(err, "cvr_query_get_data: no object list address was given.");
  *objects = nullptr;
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_get_data: the interface is not open.");
  ResMgrState* rm = state_of(handle);
  auto* q = static_cast<QueryState*>(query);
  if (!q || !rm->queries.count(q)) return API_ERROR(err, "cvr_query_get_data: the query was not prepared.");
  if (source == CVR_QUERY_STARTD)
    return API_ERROR(err, "cvr_query_get_data: this query cannot be sent to an execution daemon.");
  if (source != CVR_QUERY_RESOURCE_MANAGER || host)
    return API_ERROR(err, "cvr_query_get_data: the source %d with host %s is not valid.", static_cast<int>(source),
                     host ? host : "(none)");
  ResourceManagerApiProcess* proc = ResourceManagerApiProcess::theResourceManagerApiProcess;
  CvCluster* cluster = proc->config();
  if (!cluster) return API_ERROR(err, "cvr_query_get_data: the configuration names no cluster.");
  drop_objects(rm, q);
  proc->set_resource_manager(string());
  Vector<string> hosts = cluster->get_resource_manager_list();
  if (hosts.size() == 0) return API_ERROR(err, "The resource manager is not defined in the configuration.");
  int port = cluster->get_resd_stream_port();
  // The resource managers in the order of the list: the first one that
  // answers serves the query. Only when none could be reached is the
  // failure a communication error of the first.
  CvError* first = nullptr;
  int rc = CVR_API_COMM_ERROR;
  proc->set_resource_manager(hosts[0]);
  for (int i = 0; i < hosts.size(); ++i) {
    CvError* e = nullptr;
    bool reached = false;
    rc = converse(hosts[i].c_str(), port, q, &e, reached);
    if (rc == CVR_API_OK) {
      delete first;
      proc->set_resource_manager(hosts[i]);
      break;
    }
    // A daemon that answered wrongly is not passed over for another one:
    // its failure is the one to tell.
    if (reached) {
      delete first;
      first = e;
      proc->set_resource_manager(hosts[i]);
      break;
    }
    if (!first) {
      first = e;
    } else {
      delete e;
    }
  }
  if (rc != CVR_API_OK) return fail(err, rc, first);
  if (q->objects.empty()) return CVR_API_OK;
  q->array = static_cast<void**>(calloc(q->objects.size() + 1, sizeof(void*)));
  if (!q->array) {
    drop_objects(rm, q);
    return API_ERROR(err, "cvr_query_get_data: out of memory.");
  }
  for (size_t i = 0; i < q->objects.size(); ++i) {
    q->array[i] = object_of(q->type, q->objects[i]);
    rm->handed_out[q->array[i]] = q->type;
  }
  *objects = q->array;
  return CVR_API_OK;
}

int cvr_query_set_view(cvr_resmgr_handle_t handle, cvr_query_handle_t query, const FieldView* view,
                       CvError** err) {
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_set_view: the interface is not open.");
  auto* q = static_cast<QueryState*>(query);
  if (!q || !state_of(handle)->queries.count(q))
    return API_ERROR(err, "cvr_query_set_view: the query was not prepared.");
  q->view = view;
  return CVR_API_OK;
}

int cvr_get_data(cvr_resmgr_handle_t handle, void* object, cvr_data_specification specification, void* out,
                 CvError** err) {
  if (!known_handle(handle)) return API_ERROR(err, "cvr_get_data: the interface is not open.");
  if (!out) return API_ERROR(err, "cvr_get_data: no output address was given.");
  ResMgrState* rm = state_of(handle);
  auto it = rm->handed_out.find(object);
  if (!object || it == rm->handed_out.end())
    return API_ERROR(err, "cvr_get_data: the object was not returned by a query of this interface.");
  return cvr_object_data(it->second, object, specification, out, err);
}

int cvr_query_free_data(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, CvError** err) {
  if (!query || !*query) return API_ERROR(err, "cvr_query_free_data: no query was given.");
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_free_data: the interface is not open.");
  ResMgrState* rm = state_of(handle);
  auto* q = static_cast<QueryState*>(*query);
  if (!rm->queries.erase(q)) return API_ERROR(err, "cvr_query_free_data: the query is not one of this interface.");
  free_query(rm, q);
  *query = nullptr;
  return CVR_API_OK;
}

int cvr_free_resmgr(cvr_resmgr_handle_t* handle, CvError** err) {
  if (!handle || !*handle) return API_ERROR(err, "cvr_free_resmgr: no handle was given.");
  if (!known_handle(*handle)) return API_ERROR(err, "cvr_free_resmgr: the interface is not open.");
  ResMgrState* rm = state_of(*handle);
  for (QueryState* q : rm->queries) free_query(rm, q);
  delete rm;
  delete ResourceManagerApiProcess::theResourceManagerApiProcess;
  ResourceManagerApiProcess::theResourceManagerApiProcess = nullptr;
  g_state = nullptr;
  *handle = nullptr;
  return CVR_API_OK;
}

