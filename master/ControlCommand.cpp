/*
 * Receives an operator's control request and turns it into a call on the master. do_command reads
 * the parameters, checks the peer's identity, acknowledges, logs and only then dispatches.
 * loggedName and carryOut switch on the same codes and must be kept in step, because a code
 * without a name is never dispatched.
 */
#include "ControlCommand.h"

#include "Master.h"
#include "api/common/CtlParms.h"
#include "fwork/PeerTrust.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace master {

// The null for an unlisted code is also do_command's test for an unknown command, so a new code
// needs a case here as well as in carryOut.
const char* ControlCommand::loggedName(int code) {
  switch (code) {
    case SHUTDOWN:
      return "SHUTDOWN";
    case RECYCLE:
      return "RECYCLE";
    case REREAD_CONFIG:
      return "RECONFIG";
    case DRAIN:
      return "DRAIN";
    case DRAINSTARTD:
      return "DRAINSTARTD";
    case DRAINSCHEDD:
      return "DRAINSCHEDD";
    case DRAINCLASS:
      return "DRAINCLASS";
    case FLUSH:
      return "FLUSH";
    case SUSPEND:
      return "SUSPEND";
    case RESUME:
      return "RESUME";
    case RESUMESTARTD:
      return "RESUMESTARTD";
    case RESUMESCHEDD:
      return "RESUMESCHEDD";
    case RESUMECLASS:
      return "RESUMECLASS";
    case CAPTURE:
      return "CAPTURE";
    case DUMPLOGS:
      return "DUMPLOGS";
    case DUMPLOCKS:
      return "DUMPLOCKS";
    default:
      return nullptr;
  }
}

void ControlCommand::carryOut(Master& m, int code, CtlParms* parms) {
  switch (code) {
    case SHUTDOWN:
      m.shutdownCmd();
      break;
    case RECYCLE:
      m.restart_master();
      break;
    case REREAD_CONFIG:
      m.reconfigCmd();
      break;
    case DRAIN:
    // Shares the call with DRAIN, so both send 4; only the logged name tells them apart.
    case DRAINSTARTD:
      m.sendDrainCommand(4);
      break;
    case DRAINSCHEDD:
      m.sendDrainCommand(1);
      break;
    case DRAINCLASS:
      m.sendDrainClassCommand(4, parms);
      break;
    case FLUSH:
      m.sendFlushCommand();
      break;
    case SUSPEND:
      m.sendSuspendCommand();
      break;
    case RESUME:
    case RESUMESTARTD:
      m.sendResumeCommand(4);
      break;
    case RESUMESCHEDD:
      m.sendResumeCommand(1);
      break;
    case RESUMECLASS:
      m.sendResumeClassCommand(4, parms);
      break;
    case CAPTURE:
      m.sendAcctEventCommand(parms);
      break;
    case DUMPLOGS:
      m.sendDumplogsCommand();
      break;
    case DUMPLOCKS:
      m.sendDumplocksCommand();
      break;
    default:
      break;
  }
}

void ControlCommand::do_command() {
  Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), "ControlCommand");
  dprintfx(D_COMMAND_TRACE, "@@@ Control\n");
  stream->decode();
  Element* e = parms.get();
  // The skip runs only if the route succeeded, and both must succeed before the type in parms is
  // used.
  if (!stream->route(e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "Master: Cannot receive command parameters, command not executed.\n");
    // The record was not read to its end: the connection cannot go on.
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "Received Control command \n");
  // The parameters' name is the sender's claim; the connection says who
  // is asking.
  const PeerIdentity* id = peerIdentity();
  bool admin = is_cluster_administrator(id);
  if (!admin) dprintfx(D_ALWAYS, "Only the Corvane administrator is permitted to issue control commands.\n");
  // The answer reports permission, not outcome: it goes out before the code is examined, so an
  // administrator's unknown command also gets 0. A refused sender gets -1, and status then still
  // tells only how sending the answer went.
  status = send_ack(admin ? 0 : -1);
  if (!admin) return;

  int code = static_cast<int>(parms->getType());
  const char* user = id->user.c_str();
  int uid = static_cast<int>(id->uid);
  // Prefers the machine record's name and falls back to the host in the peer's identity when no
  // record is set.
  const char* from = machine ? machine->name() : id->host.c_str();
  if (const char* name = loggedName(code)) {
    dprintfx(D_ALWAYS, "Got %s command from \"%s\" with uid = %d on machine \"%s\"\n", name, user, uid, from);
  } else {
    dprintfx(D_ALWAYS, "Got unknown command from \"%s\" with uid = %d on machine \"%s\"\n", user, uid, from);
    return;
  }
  // Without a master object the command has been acknowledged and logged, but nothing is carried
  // out.
  if (Master* m = Master::theMaster) carryOut(*m, code, parms.get());
}

}  // namespace master
