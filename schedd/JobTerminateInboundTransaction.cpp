/*
 * Carries out the central manager's order to end a step: reads the step id, user name and type,
 * looks the step up and calls terminate_step. Each path sends one ack: -1 for a request that is
 * cut short, has an empty id or finds no daemon object, and 1 otherwise.
 */
#include "JobTerminateInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "KmDaemon.h"
#include "ScheddStep.h"
#include "StepTermination.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void JobTerminateInboundTransaction::do_command()";
}

void JobTerminateInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string sid, user;
  int type = 0;
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving step id from CM.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ TERMINATE_JOB from CM stepid %s\n", sid.c_str());
  if (!stream->route(user)) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving user name from CM.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  if (!stream->route(type)) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving terminate type from CM.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  // Finishes the incoming record before an ack is written to the same stream.
  stream->skiprecord();
  if (sid.length() == 0 || !d) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Step id sent by CM was NULL. Sending CM -1 ack.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_ALWAYS, "TERMINATE_STEP: Step %s will be terminated by %s.\n", sid.c_str(),
           enum_to_string(static_cast<TerminateType_t>(type)));
  ScheddStep* ss = d->findStep(sid, kFn);
  if (!ss) {
    dprintfx(D_TRANSACTION, "TERMINATE_STEP: No ScheddStep found for step %s.\n", sid.c_str());
    // A step that is not here counts as already gone, so the answer is 1. It is sent before
    // assume_step_removed does its work, so the manager does not wait for that.
    status = KmDaemon::send_ack(*stream, 1);
    assume_step_removed(*d, sid, kFn);
    return;
  }
  // The central manager sends no signal: a signal order does nothing.
  terminate_step(*d, ss, user, type, nullptr, "LmDaemon::TerminateCommand");
  // Gives back the reference findStep took under the same label; ss must not be used after this.
  ss->rel_stepRef(kFn);
  // The 1 says that the order was taken, whatever terminate_step made of it.
  status = KmDaemon::send_ack(*stream, 1);
}
