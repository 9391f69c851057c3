#include "api/query/QueryConversation.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "api/common/JobSummary.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "job/CvEnergyTag.h"
#include "job/Job.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"

namespace query_api {

const char* const kResMgrName = "Corva_resource_mgr";
const char* const kStartdName = "Corva_startd";

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kIoTimeoutMs = 60000;
constexpr int kConversationMs = 300000;
// An answer with more objects than this is refused rather than eating the
// process's memory (a job object takes some kilobytes).
constexpr int kMaxObjects = 1000000;
// An answer of many jobs or machines is megabytes: it is read in blocks of
// this size rather than of 4 KB, each read being a system call and a
// setting of the socket's time-outs.
constexpr unsigned kAnswerBlock = 256u << 10;
// What the execution daemon answers the workload statistics query with.
constexpr int kQlmBadFlag = 1;
constexpr int kQlmNotEnforced = 3;
// What the resource manager answers an energy tag query or a removal with
// when the cluster is not energy aware.
constexpr int kEnergyAwareDisabled = -2;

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

bool is_machine_query(cvr_query_type_t t) {
  return t == CVR_MACHINES_QUERY || t == CVR_ACROSS_SUPERNODE_QUERY || t == CVR_SUPERNODE_QUERY;
}

// The query holds one reference on every object it hands out, so that a
// caller's own get_ref/rel_ref pair cannot free it under the query. A
// decoded object comes with no reference (count 0), or is a machine of the
// command's own registry that the answer was decoded into.
void hold(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) c->get_ref("cvr_query_get_data");
}

// Ends a decoded object the query does not keep: a reference is taken and
// given back, so one that nobody else holds goes.
void discard(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) {
    c->get_ref("cvr_query_get_data");
    c->rel_ref("cvr_query_get_data");
  } else {
    release_element(e);
  }
}

// The machine query answers every machine as the machine groups that hold
// them (the group with its members): such a group gives its members, in
// name order, and goes.
void take_members(CvMachineGroup* g, std::vector<Element*>& got) {
  struct Collect {
    std::vector<CvMachine*> machines;
    void operator()(CvMachine* m) {
      m->get_ref("cvr_query_get_data");
      machines.push_back(m);
    }
  } members;
  g->traverseMemberMachines(members, CvMachineGroup::NONE);
  std::sort(members.machines.begin(), members.machines.end(),
            [](CvMachine* a, CvMachine* b) { return strcmp(a->name(), b->name()) < 0; });
  got.insert(got.end(), members.machines.begin(), members.machines.end());
  discard(g);
}

// How many objects e holds inside it: a machine group's members, a
// cluster's unavailable machines.
long inner_objects(Element* e) {
  if (auto* g = dynamic_cast<CvMachineGroup*>(e)) return g->member_count();
  if (auto* c = dynamic_cast<CvCluster*>(e)) return c->status()->unavailable_machines().size();
  return 0;
}

bool send_request(CvStream& s, int receiver, QueryState* q) {
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, receiver, q->command));
  int cmd = q->command;
  Element* parms = q->parms.get();
  bool ok = s.route(cmd) && s.route(parms) && s.endofrecord(1);
  s.routeFlag(0);
  return ok;
}

}  // namespace

// Connects and exchanges the preamble. On failure *err is set and the
// result is null; reached tells whether the connection was accepted.
std::unique_ptr<CvStream> open_daemon_stream(const char* daemon, const char* host, int port, CvError** err,
                                             int& rc, bool& reached) {
  reached = false;
  auto* sock = new DeadlineSocket(AF_INET, SOCK_STREAM, kConversationMs);
  if (sock->connect(host, port, kConnectTimeoutMs) < 0) {
    int e = errno;
    delete sock;
    rc = COMM_ERROR(err, "Cannot connect to the %s daemon on host %s, port %d: %s.", daemon, host, port,
                    strerror(e));
    return nullptr;
  }
  reached = true;
  sock->setTimeouts(kIoTimeoutMs, kIoTimeoutMs);
  auto s = std::make_unique<CvStream>(sock, 0, kAnswerBlock);  // the stream owns the socket
  s->encode();
  if (!writePreamble(*s, CV_PROTOCOL_VERSION, local_host_name().c_str())) {
    rc = COMM_ERROR(err, "Cannot send to the %s daemon on host %s.", daemon, host);
    return nullptr;
  }
  s->decode();
  int version = -1;
  if (!s->route(version) || !s->skiprecord()) {
    rc = COMM_ERROR(err, "The %s daemon on host %s did not answer the connection.", daemon, host);
    return nullptr;
  }
  return s;
}

void* object_of(cvr_query_type_t type, Element* e) {
  switch (type) {
    case CVR_JOBS_QUERY:
      return static_cast<void*>(dynamic_cast<Job*>(e));
    case CVR_JOBQ_SUMMARY_QUERY:
      return static_cast<void*>(dynamic_cast<JobSummary*>(e));
    case CVR_REGIONS_QUERY:
      return static_cast<void*>(dynamic_cast<CvRegion*>(e));
    case CVR_MACHINES_QUERY:
    case CVR_ACROSS_SUPERNODE_QUERY:
    case CVR_SUPERNODE_QUERY:
      return static_cast<void*>(dynamic_cast<CvMachine*>(e));
    case CVR_CLUSTER_QUERY:
      return static_cast<void*>(dynamic_cast<CvCluster*>(e));
    case CVR_MACHINE_GROUP_QUERY:
      return static_cast<void*>(dynamic_cast<CvMachineGroup*>(e));
    case CVR_ENERGYTAG_QUERY:
      return static_cast<void*>(dynamic_cast<CvEnergyTag*>(e));
    default:
      return nullptr;
  }
}

void let_go(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) {
    c->rel_ref("cvr_query_get_data");
  } else {
    release_element(e);
  }
}

int ask_resource_manager(const char* host, int port, QueryState* q, CvError** err, bool& reached) {
  int rc = CVR_API_OK;
  std::unique_ptr<CvStream> sp = open_daemon_stream(kResMgrName, host, port, err, rc, reached);
  if (!sp) return rc;
  CvStream& s = *sp;
  if (!send_request(s, CV_XactResd, q))
    return COMM_ERROR(err, "Cannot send the query to the %s daemon on host %s.", kResMgrName, host);
  s.decode();
  s.view = q->view;
  // The energy tag answer announces its number of tags first; -2 says the
  // cluster is not energy aware.
  int announced = -1;
  if (q->type == CVR_ENERGYTAG_QUERY) {
    if (!s.route(announced))
      return COMM_ERROR(err, "The answer of the %s daemon on host %s cannot be read.", kResMgrName, host);
    if (announced == kEnergyAwareDisabled)
      return API_ERROR(
          err,
          "Energy awareness is disabled for the cluster: the %s daemon on host %s keeps no energy "
          "policy tags.",
          kResMgrName, host);
    if (announced < 0 || announced > kMaxObjects)
      return COMM_ERROR(err, "The %s daemon on host %s announced %d energy policy tags.", kResMgrName, host,
                        announced);
  }
  std::vector<Element*> got;
  auto give_up = [&](int code, CvError* e) {
    for (Element* x : got) let_go(x);
    return fail(err, code, e);
  };
  long weight = 0;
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
    auto* group = is_machine_query(q->type) ? dynamic_cast<CvMachineGroup*>(e) : nullptr;
    if (!group && !object_of(q->type, e)) {
      discard(e);
      return give_up(CVR_API_COMM_ERROR,
                     new CvError(0, CvError::SEVERROR, nullptr,
                                 "The %s daemon on host %s answered an object of an unexpected kind.\n", kResMgrName,
                                 host));
    }
    // The cap counts what the answer holds inside its objects too: a group's
    // members and a cluster's unavailable machines.
    weight += 1 + inner_objects(e);
    if (group) {
      take_members(group, got);
    } else {
      hold(e);
      got.push_back(e);
    }
    if (static_cast<int>(got.size()) > kMaxObjects || weight > kMaxObjects)
      return give_up(CVR_API_ERROR, new CvError(0, CvError::SEVERROR, nullptr,
                                                "The answer of the %s daemon on host %s holds more than %d objects.\n",
                                                kResMgrName, host, kMaxObjects));
  }
  // Fewer tags than announced: the resource manager could not send them
  // all, and a part of the answer is never handed out as the whole of it.
  if (announced >= 0 && static_cast<int>(got.size()) != announced)
    return give_up(CVR_API_COMM_ERROR,
                   new CvError(0, CvError::SEVERROR, nullptr,
                               "The %s daemon on host %s announced %d energy policy tags and sent %d.\n",
                               kResMgrName, host, announced, static_cast<int>(got.size())));
  s.skiprecord();
  // A polite end; the answer is complete whether or not this gets through.
  s.encode();
  int end = EOCMD;
  if (s.route(end)) s.endofrecord(1);
  q->objects = std::move(got);
  return CVR_API_OK;
}

int ask_startd_qlmstat(const char* host, int port, QueryState* q, CvError** err) {
  int rc = CVR_API_OK;
  bool reached = false;
  std::unique_ptr<CvStream> sp = open_daemon_stream(kStartdName, host, port, err, rc, reached);
  if (!sp) return rc;
  CvStream& s = *sp;
  if (!send_request(s, CV_XactStartd, q))
    return COMM_ERROR(err, "Cannot send the query to the %s daemon on host %s.", kStartdName, host);
  s.decode();
  int answer = -1;
  // The answer, then one empty record.
  if (!s.route(answer) || !s.skiprecord() || !s.skiprecord())
    return COMM_ERROR(err, "The answer of the %s daemon on host %s cannot be read.", kStartdName, host);
  switch (answer) {
    case kQlmNotEnforced:
      return API_ERROR(err,
                       "The %s daemon on host %s does not measure the resources of its steps: resources are not "
                       "enforced on that machine.",
                       kStartdName, host);
    case kQlmBadFlag:
      return API_ERROR(err, "The %s daemon on host %s refused the workload statistics query as not valid.",
                       kStartdName, host);
    default:
      return API_ERROR(err, "The %s daemon on host %s answered the workload statistics query with %d.", kStartdName,
                       host, answer);
  }
}

}  // namespace query_api
