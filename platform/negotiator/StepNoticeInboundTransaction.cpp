/*
 * Reads every kind of step notice through one path: the command number in the stream's route flag
 * decides which extra field follows the step id and dispatch time. The negotiator is told before
 * the acknowledgement goes out, and its result does not change the answer.
 */
#include "StepNoticeInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"

int StepNoticeInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "STEP_NOTICE");
}

void StepNoticeInboundTransaction::do_command() {
  int command = route_flag_number(stream->routeFlag());
  stream->decode();
  string sid;
  long dispatch = 0;
  // A field that the command does not carry keeps its default here, an empty name or 0.
  string reject_machine;
  int extra = 0;
  status = stream->route(sid) && stream->route32(dispatch);
  if (status) {
    // An older peer sends no hold flag, so reading one would run past its fields.
    if (command == JobVacatedCmd && remoteVersion() >= CV_VERSION_HOLD_AND_VACATE)
      status = stream->route(extra);
    else if (command == JobCompletedCmd)
      status = stream->route(extra);
    else if (command == JobRejectedCmd)
      status = stream->route(reject_machine);
  }
  if (status) status = stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "STEP_NOTICE: Cannot receive step notice %d from schedd on %s.\n", command,
             peer.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "STEP_NOTICE: Notice %d for step %s (dispatched at %ld) from schedd on %s.\n",
           command, sid.c_str(), dispatch, peer.c_str());
  // The completion code is read to get past it but not handed on: extra counts as the hold flag
  // for JobVacatedCmd only.
  if (NegotiatorDaemon::theNegotiator)
    NegotiatorDaemon::theNegotiator->stepNotice(command, peer, sid, static_cast<time_t>(dispatch),
                                                reject_machine, command == JobVacatedCmd && extra != 0);
  status = send_ack(1);
}
