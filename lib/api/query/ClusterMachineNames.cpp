/*
 * Collects machine names from the first resource manager that answers in full or, failing all of
 * them, from the configuration. Each manager gets its own connection in ask(): preamble out,
 * version back, query out, then objects in until an integer ends the answer. Names from groups,
 * single machines and stanzas pass through one NameList, which writes into the caller's vector and
 * drops repeats. All attempts share that list, so it is emptied after each one that does not
 * finish.
 */
#include "api/query/ClusterMachineNames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "util/Ref.h"

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kIoTimeoutMs = 60000;
// More objects than this in one answer are taken for garbage.
constexpr int kMaxObjects = 1000000;

enum Outcome { kUnreached, kAnswered, kBroken };

struct NameList {
  std::vector<string>* out;
  std::set<std::string> seen;
  void add(const string& n) {
    if (n.empty() || !seen.insert(n.c_str()).second) return;
    out->push_back(n);
  }
  void operator()(const string& n) { add(n); }
};

// A decoded object comes without a reference of the reader's (a machine may
// be one the registry holds): one is taken and given back.
void let_go(Element* e) {
  if (auto* c = dynamic_cast<Context*>(e)) {
    c->get_ref("getClusterMachineNamesFromResd");
    c->rel_ref("getClusterMachineNamesFromResd");
  } else {
    release_element(e);
  }
}

Outcome ask(const char* host, int port, NameList& names) {
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect(host, port, kConnectTimeoutMs) < 0) {
    // No stream owns the socket yet, so it is deleted by hand; once the CvStream below exists, a
    // plain return is enough.
    delete sock;
    return kUnreached;
  }
  sock->setTimeouts(kIoTimeoutMs, kIoTimeoutMs);
  CvStream s(sock);  // owns the socket
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str())) return kBroken;
  s.decode();
  int version = -1;
  // The version is read but not compared with ours; skiprecord passes over the rest of that
  // record, so that the next decode starts on a new one.
  if (!s.route(version) || !s.skiprecord()) return kBroken;
  Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "getClusterMachineNamesFromResd");
  q->Flag = QUERY_ALL;
  q->Uid = static_cast<int>(getuid());
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactResd, QueryMachinesCmd));
  int cmd = QueryMachinesCmd;
  Element* parms = q.get();
  if (!s.route(cmd) || !s.route(parms) || !s.endofrecord(1)) return kBroken;
  s.routeFlag(0);
  s.decode();
  for (int n = 0; n <= kMaxObjects; ++n) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e) return kBroken;
    int ending = 0;
    // An integer ends the answer whatever its value. EOCMD is then sent back, and a failure to
    // send it does not undo the names already received.
    if (e->type() == CV_IntegerType && e->to_int(ending)) {
      release_element(e);
      s.skiprecord();
      s.encode();
      int end = EOCMD;
      if (s.route(end)) s.endofrecord(1);
      return kAnswered;
    }
    if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
      g->traverseMemberMachineNames(names);
    } else if (auto* m = dynamic_cast<CvMachine*>(e)) {
      names.add(string(m->name()));
    }
    let_go(e);
  }
  return kBroken;
}

// The machine stanzas of the configuration, in name order.
void configured_machines(NameList& names) {
  // Each machine of the snapshot comes with a reference under this label, so it is given back also
  // for those that are not listed.
  for (Machine* m : Machine::snapshot("getClusterMachineNamesFromResd")) {
    auto* cm = dynamic_cast<CvMachine*>(m);
    if (cm && cm->isStanza() && strcmp(cm->name(), "default") != 0) names.add(string(cm->name()));
    m->rel_ref("getClusterMachineNamesFromResd");
  }
}

}  // namespace

int getClusterMachineNamesFromResd(std::vector<string>& out) {
  out.clear();
  CvCluster* cluster = CvConfig::this_cluster;
  if (!cluster) return -1;
  NameList names{&out, {}};
  Vector<string> managers = cluster->get_resource_manager_list();
  int port = cluster->get_resd_stream_port();
  for (int i = 0; i < managers.size(); ++i) {
    // A full answer without names also ends the search: 0 is returned and the configuration is not
    // consulted.
    if (ask(managers[i].c_str(), port, names) == kAnswered) return static_cast<int>(out.size());
    // What a manager that broke off had answered is not kept.
    out.clear();
    // Left filled, seen would make the next manager's names look like repeats: n1 from the failed
    // answer would be missing from the new one.
    names.seen.clear();
  }
  configured_machines(names);
  return static_cast<int>(out.size());
}
