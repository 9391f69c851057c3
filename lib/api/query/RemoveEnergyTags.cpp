/*
 * Asks a resource manager to remove energy policy tags and turns its integer acknowledgement into
 * a count or an error. cvr_remove_energy_tags checks its arguments, fills one Removal and offers
 * it to the configured hosts in order, with ask_removal holding the conversation with each. The
 * reached flag steers the loop: a host that refused the connection is passed over, while one that
 * accepted it settles the call, whatever the outcome.
 */
#include "api/query/RemoveEnergyTags.h"

#include <cstdint>
#include <memory>

#include "api/query/QueryConversation.h"
#include "api/query/QueryState.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "sdo/CvStream.h"
#include "util/CvError.h"

namespace {

// What the resource manager acknowledges besides a count.
constexpr int kRefusedOrFailed = -1;
constexpr int kEnergyAwareDisabled = -2;

// An empty etag_name or job_id, and a deadline of 0, mean no narrowing by that field.
struct Removal {
  string user, etag_name, job_id;
  int64_t deadline = 0;
};

// One request to the resource manager of host: the acknowledgement in ack.
int ask_removal(const char* host, int port, Removal& r, int& ack, CvError** err, bool& reached) {
  using query_api::kResMgrName;
  int rc = CVR_API_OK;
  std::unique_ptr<CvStream> sp = query_api::open_daemon_stream(kResMgrName, host, port, err, rc, reached);
  if (!sp) return rc;
  CvStream& s = *sp;
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactResd, DeleteEnergyTagCmd));
  int cmd = DeleteEnergyTagCmd;
  // The order here is the order on the wire: user, job id, tag name, deadline. It differs from the
  // order of the fields in Removal and from that of the public call's arguments.
  bool sent = s.route(cmd) && s.route(r.user) && s.route(r.job_id) && s.route(r.etag_name) &&
              s.route(r.deadline) && s.endofrecord(1);
  // Cleared whether or not the sending worked, so the request's flag does not stay on the stream
  // for the reading that follows.
  s.routeFlag(0);
  if (!sent)
    return COMM_ERROR(err, "Cannot send the request to the %s daemon on host %s.", kResMgrName, host);
  s.decode();
  if (!s.route(ack) || !s.skiprecord())
    return COMM_ERROR(err, "The %s daemon on host %s did not acknowledge the removal of energy policy tags.",
                      kResMgrName, host);
  return CVR_API_OK;
}

}  // namespace

int cvr_remove_energy_tags(cvr_resmgr_handle_t handle, const char* user, const char* etag_name,
                           const char* job_id, time_t deadline, int* count, CvError** err) {
  if (!count) return API_ERROR(err, "cvr_remove_energy_tags: no count address was given.");
  *count = 0;
  if (!query_api::open_handle(handle))
    return API_ERROR(err, "cvr_remove_energy_tags: the interface is not open.");
  // An empty user would have the resource manager pick one itself.
  if (!user || !*user) return API_ERROR(err, "cvr_remove_energy_tags: no user was given.");
  ResourceManagerApiProcess* proc = ResourceManagerApiProcess::theResourceManagerApiProcess;
  CvCluster* cluster = proc->config();
  if (!cluster) return API_ERROR(err, "cvr_remove_energy_tags: the configuration names no cluster.");
  Vector<string> hosts = cluster->get_resource_manager_list();
  // Forgets the host of an earlier call, so that a failure before any connection attempt does not
  // leave a stale name behind.
  proc->set_resource_manager(string());
  if (hosts.size() == 0) return API_ERROR(err, "The resource manager is not defined in the configuration.");
  Removal r;
  r.user = string(user);
  r.etag_name = string(etag_name ? etag_name : "");
  r.job_id = string(job_id ? job_id : "");
  // A negative time is sent as 0, that is, as no time limit.
  r.deadline = deadline > 0 ? static_cast<int64_t>(deadline) : 0;
  int port = cluster->get_resd_stream_port();
  // Names the first host in advance; if no host accepts the connection, this is the name the
  // caller finds.
  proc->set_resource_manager(hosts[0]);
  CvError* first = nullptr;
  // As the queries: the first resource manager that accepts the connection
  // serves the request; only when none does is it a communication error.
  for (int i = 0; i < hosts.size(); ++i) {
    CvError* e = nullptr;
    bool reached = false;
    int ack = kRefusedOrFailed;
    int rc = ask_removal(hosts[i].c_str(), port, r, ack, &e, reached);
    if (!reached) {
      // Only the first host's error is kept. With three hosts of which two are down, the first
      // error is stored, the second deleted, and the stored one dropped once the third accepts.
      if (!first) {
        first = e;
      } else {
        delete e;
      }
      continue;
    }
    delete first;
    proc->set_resource_manager(hosts[i]);
    // No further host is tried once one has accepted, even if its answer broke off, because the
    // removal may already have been carried out there.
    if (rc != CVR_API_OK) return query_api::fail(err, rc, e);
    // 0 is a success too: the request was served and no tag matched.
    if (ack >= 0) {
      *count = ack;
      return CVR_API_OK;
    }
    if (ack == kEnergyAwareDisabled)
      return API_ERROR(
          err,
          "Energy awareness is disabled for the cluster: the %s daemon on host %s keeps no energy "
          "policy tags.",
          query_api::kResMgrName, hosts[i].c_str());
    return API_ERROR(
        err,
        "The %s daemon on host %s did not remove the energy policy tags of %s: the request was refused "
        "or could not be carried out.",
        query_api::kResMgrName, hosts[i].c_str(), user);
  }
  // Reached only when every host failed to connect, so first holds an error, and its ownership
  // passes to fail.
  return query_api::fail(err, CVR_API_COMM_ERROR, first);
}
