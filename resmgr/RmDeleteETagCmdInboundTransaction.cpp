/*
 * Serves one request to remove energy policy tags: it reads the fields, checks that energy
 * awareness is on, checks the connection's user, and only then has the daemon's energy object do
 * the removal. Each request that was read whole gets one acknowledgement, whichever check ends it.
 */
#include "RmDeleteETagCmdInboundTransaction.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>

#include "config/CvCluster.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "ResMgrDaemon.h"
#include "ResMgrEnergy.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {

// The name of the daemon's real user (whose tags an empty user name
// names); empty when it has no entry.
string own_user_name() {
  struct passwd pw, *found = nullptr;
  char buf[1024];
  // A missing entry returns 0 with found left null, so both are tested. A failure gives an empty
  // name, which mayRemove matches to no ordinary user.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return string();
  // Copied into a string because pw_name points into the local buffer.
  return string(found->pw_name);
}

}  // namespace

bool RmDeleteETagCmdInboundTransaction::mayRemove(const PeerIdentity* peer, const string& named,
                                                  const string& own_user) {
  if (!peer || !peer->authenticated || peer->user.empty()) return false;
  if (CvUserCommand::isAdministrator(peer->user)) return true;
  const string& owner = named.empty() ? own_user : named;
  return !owner.empty() && owner == peer->user;
}

// For example, 5000000000 becomes 2147483647, -3 becomes 0, and 1700000000 passes unchanged.
int RmDeleteETagCmdInboundTransaction::deadline_of(int64_t sent) {
  // Cutting the time to 32 bits could turn a late deadline into an early
  // one.
  if (sent > INT32_MAX) return INT32_MAX;
  return sent < 1 ? 0 : static_cast<int>(sent);
}

void RmDeleteETagCmdInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "DeleteEnergyTagCmd: begin.\n");
  stream->decode();
  const char* failed = nullptr;
  if (!stream->route(user_name))
    failed = "user_name";
  else if (!stream->route(job_id))
    failed = "job_id";
  else if (!stream->route(etag_name))
    failed = "etag_name";
  else if (!stream->route(deadline) || !stream->skiprecord())
    failed = "deadline";
  // The fields may be only partly read here, so nothing is acknowledged and status 0 reports the
  // failure.
  if (failed) {
    dprintfx(D_ALWAYS, "%s: Error receiving %s. \n", fn, failed);
    status = 0;
    return;
  }
  CvCluster* cluster = CvConfig::this_cluster;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!cluster || !cluster->get_energy_aware_enabled() || !d) {
    dprintfx(D_ALWAYS, "%s: Energy aware has been disabled for this cluster.\n", fn);
    status = send_ack(kDisabled);
    return;
  }
  const PeerIdentity* id = peerIdentity();
  if (!mayRemove(id, user_name, own_user_name())) {
    dprintfx(D_ALWAYS, "%s: %s may not remove the energy policy tags of %s.\n", fn,
             id && id->authenticated && !id->user.empty() ? id->user.c_str() : "an unauthenticated user",
             user_name.empty() ? "the resource manager's user" : user_name.c_str());
    status = send_ack(kRefused);
    return;
  }
  // An empty user_name is passed on as received; own_user_name served only the permission check.
  int rc = d->energy().removeETagsFromDB(user_name, etag_name, job_id, deadline_of(deadline));
  status = send_ack(rc);
  dprintfx(D_FULLDEBUG, "DeleteEnergyTagCmd: end.\n");
}
