/*
 * Carries out a purge request in three stages: decode the parameters, let permitted() judge them,
 * then answer and purge host by host. The parameters only claim an identity, so permitted() ties
 * that claim to the local account database, to the authenticated connection and to the
 * administrator check before any machine is touched.
 */
#include "ControlInboundTransaction.h"

#include <pwd.h>

#include "api/common/CtlParms.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

ControlInboundTransaction::~ControlInboundTransaction() {
  if (ctl_parms) ctl_parms->rel_ref("ControlInboundTransaction");
}

void ControlInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ Purge\n");
  ctl_parms = new CtlParms(CMD_FROM_USER);
  // This reference is held until the destructor drops it, so ctl_parms stays valid for permitted()
  // and the host loop.
  ctl_parms->get_ref("ControlInboundTransaction");
  stream->decode();
  Element* e = ctl_parms;
  if (!stream->route(e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "PURGE: Cannot receive cmd parameters from cvrctl.\n");
    // The record was not read to its end: the connection cannot go on.
    status = 0;
    return;
  }
  // The answer comes once the request has been checked: 1 for a purge
  // that is carried out, 0 for a refused one.
  if (!permitted()) {
    send_ack(0);
    return;
  }
  // Sent ahead of the purges, so the 1 says that the request was accepted, not how the purges
  // went. An empty host list gets it too.
  send_ack(1);
  Vector<string>& hosts = ctl_parms->Commandlist;
  if (hosts.size() == 0) {
    dprintfx(D_ALWAYS, "PURGE: No host specified.\n");
    return;
  }
  KmDaemon* d = KmDaemon::theKmDaemon;
  for (int i = 0; i < hosts.size(); ++i) {
    dprintfx(D_ALWAYS, "PURGE: Purging machine %s.\n", hosts[i].c_str());
    if (d) d->purgeCommand(hosts[i].c_str());
  }
}

// Each test can only refuse. With Uid 205 and Name "ops", account 205 must be called "ops" here,
// the peer must be "ops" or a cluster daemon, and "ops" must be an administrator.
bool ControlInboundTransaction::permitted() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[128];
  int uid = ctl_parms->Uid;
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) != 0 || !found) {
    dprintfx(D_ALWAYS, "PURGE: Invalid userid %d specified by cvrctl.\n", uid);
    return false;
  }
  if (ctl_parms->Name != string(found->pw_name)) {
    dprintfx(D_ALWAYS, "PURGE: Sender's %s name does not match userid name %s for id %d on this system.\n",
             ctl_parms->Name.c_str(), found->pw_name, uid);
    return false;
  }
  // The parameters say who asks; the connection says who is asking.
  const PeerIdentity* id = peerIdentity();
  bool daemon = id && id->authenticated && id->cluster_daemon;
  bool same = id && id->authenticated && id->user == ctl_parms->Name;
  if (!daemon && !same) {
    dprintfx(D_ALWAYS, "PURGE: Sender's %s name does not match userid name %s for id %d on this system.\n",
             ctl_parms->Name.c_str(), id && !id->user.empty() ? id->user.c_str() : "(unauthenticated)", uid);
    return false;
  }
  // Built from the name in the parameters, so that a request passed on by a cluster daemon is
  // judged by its requester's rights and not by the daemon's own.
  PeerIdentity requester;
  requester.authenticated = true;
  requester.user = ctl_parms->Name;
  if (!is_cluster_administrator(&requester)) {
    dprintfx(D_ALWAYS, "PURGE: Only CV admin is permitted to issue control commands.\n");
    return false;
  }
  return true;
}
