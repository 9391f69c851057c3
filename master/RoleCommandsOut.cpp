/*
 * Builds the outgoing role transactions, taking each code from role_texts, and picks the concrete
 * class for a role. Master is set as both sender and receiver, and each do_command just ends the
 * record, so the code itself is the message.
 */
#include "RoleCommandsOut.h"

#include "CMheartbeatCommandOut.h"
#include "CMrequestCommandOut.h"
#include "CMretiringCommandOut.h"
#include "MasterQueues.h"
#include "RESDheartbeatCommandOut.h"
#include "RESDrequestCommandOut.h"
#include "RESDretiringCommandOut.h"
#include "RegMgrheartbeatCommandOut.h"
#include "RegMgrrequestCommandOut.h"
#include "RegMgrretiringCommandOut.h"
#include "RoleTexts.h"
#include "util/Debug.h"
#include "util/Ref.h"

RoleHeartbeatOut::RoleHeartbeatOut(RoleKind k, const string& host, SocketType type, MasterQueues* queues)
    : OutboundTransAction(role_texts(k).heartbeat_code, type), kind_(k), host_(host), queues_(queues) {
  sender = CV_XactMaster;
  receiver = CV_XactMaster;
}

void RoleHeartbeatOut::do_command() {
  dprintfx(D_FULLDEBUG, "Sending heartbeat to %s.\n", host_.c_str());
  status = stream->endofrecord(1);
}

// A failed datagram queues a SockStream copy and is itself dequeued. If the copy fails too,
// sock_type is no longer SockDgram, so it is dequeued without another copy and the chain ends
// after one fallback. The tries argument plays no part.
int RoleHeartbeatOut::reInit(int) {
  if (sock_type == SockDgram && queues_) {
    // The factory returns an object without a reference, so this Ref keeps the copy alive while it
    // is being queued and drops its own hold at the end of the block.
    Ref<RoleHeartbeatOut> copy(make_role_heartbeat(kind_, host_, SockStream, queues_), __PRETTY_FUNCTION__);
    queues_->queueStreamMasterOf(host_, copy.get());
  }
  return DEQUEUE;
}

RoleRequestOut::RoleRequestOut(RoleKind k, const string& host)
    : OutboundTransAction(role_texts(k).request_code, SockStream), host_(host) {
  sender = CV_XactMaster;
  receiver = CV_XactMaster;
}

void RoleRequestOut::do_command() {
  status = stream->endofrecord(1);
}

RoleRetiringOut::RoleRetiringOut(RoleKind k, const string& host)
    : OutboundTransAction(role_texts(k).retiring_code, SockStream), host_(host) {
  sender = CV_XactMaster;
  receiver = CV_XactMaster;
}

void RoleRetiringOut::do_command() {
  status = stream->endofrecord(1);
}

// CM leaves the switch and shares the final return, so a value outside the enumerators would also
// give a central-manager heartbeat. A new role needs its own case here and in the two factories
// below.
RoleHeartbeatOut* make_role_heartbeat(RoleKind k, const string& host, SocketType type, MasterQueues* queues) {
  switch (k) {
    case RoleKind::RESD:
      return new RESDheartbeatCommandOut(host, type, queues);
    case RoleKind::REGMGR:
      return new RegMgrheartbeatCommandOut(host, type, queues);
    case RoleKind::CM:
      break;
  }
  return new CMheartbeatCommandOut(host, type, queues);
}

RoleRequestOut* make_role_request(RoleKind k, const string& host) {
  switch (k) {
    case RoleKind::RESD:
      return new RESDrequestCommandOut(host);
    case RoleKind::REGMGR:
      return new RegMgrrequestCommandOut(host);
    case RoleKind::CM:
      break;
  }
  return new CMrequestCommandOut(host);
}

// The caller must take a reference or queue the result, since nothing else holds the new object.
RoleRetiringOut* make_role_retiring(RoleKind k, const string& host) {
  switch (k) {
    case RoleKind::RESD:
      return new RESDretiringCommandOut(host);
    case RoleKind::REGMGR:
      return new RegMgrretiringCommandOut(host);
    case RoleKind::CM:
      break;
  }
  return new CMretiringCommandOut(host);
}
