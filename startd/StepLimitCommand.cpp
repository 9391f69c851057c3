/*
 * Accepts a wall-clock limit order from the central manager alone, applies it to the step and
 * answers 1 or 0. commandFilter runs the base class's check first and keeps its refusal;
 * do_command does not check the sender again. do_command reads the whole request before it looks
 * up the step, acts under the step lock, and gives the step's reference back after the answer.
 */
#include "StepLimitCommand.h"

#include <cerrno>

#include "fwork/CentralManagerPeer.h"
#include "fwork/ManagerQueues.h"
#include "job/CvLimit.h"
#include "job/StepVars.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kHardWallClock = 2;
constexpr int kSoftWallClock = 3;
// The activity of a step the hard wall-clock limit ends.
constexpr int kJobTerminating = 0x4000;
}  // namespace

int StepLimitCommand::commandFilter() {
  if (int rc = InboundStartd::commandFilter()) return rc;
  const PeerIdentity* p = peerIdentity();
  string cm = Startd::theStartd ? Startd::theStartd->managerQueues().centralManager() : string();
  if (peer_is_central_manager(Startd::theStartd, p, machine)) return 0;
  dprintfx(D_ALWAYS, "StepLimit refused from %s (%s): only the central manager %s may send it.\n",
           p && !p->address.empty() ? p->address.c_str() : "an unknown peer",
           !p || !p->authenticated ? "not authenticated"
           : !p->cluster_daemon    ? "not a daemon"
                                   : p->host.c_str(),
           cm.empty() ? "(none known)" : cm.c_str());
  return 1;
}

void StepLimitCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!stream->route(step_id)) {
    dprintfx(D_ALWAYS, "StepLimit: Cannot read Step id. errno = %d\n", errno);
    // Status 0 marks the transaction as failed, and returning here skips the ack.
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ StepLimitCmd stepid %s\n", step_id.c_str());
  if (!stream->route(limit_type) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "StepLimit: Cannot read limit_type. errno = %d\n", errno);
    status = 0;
    return;
  }
  msg_limit_type = limit_type == kHardWallClock ? "Hard Wall Clock" : "Soft Wall Clock";
  dprintfx(D_TRANSACTION, "StepLimit: received StepLimit transaction of type \"%s\" from cm for step %s.\n",
           msg_limit_type.c_str(), step_id.c_str());
  StartdStep* step = Startd::theStartd->Starters.getEntry(step_id);
  int answer = 0;
  if (step) {
    {
      // The inner block ends the lock before the ack is sent, so a slow peer does not hold up
      // other work on the step.
      StepLockGuard stepHold(*step, fn);
      CvLimit limit(CvLimit::LIMIT_WALL_CLOCK);
      limit.assign(step->getStepVars().wallClockLimit());
      // A type of 7, for example, takes the soft value here and is passed on as 3.
      limit_value = limit_type == kHardWallClock ? limit.hard() : limit.soft();
      // Any type but the hard one is the soft limit, for the starter too.
      const int type = limit_type == kHardWallClock ? kHardWallClock : kSoftWallClock;
      step->redline_cpu(type, msg_limit_type.c_str(), limit_value, limit);
      if (limit_type == kHardWallClock) step->change_state(kJobTerminating);
    }
    answer = 1;
  } else {
    dprintfx(D_ALWAYS, "StepLimit: Unable to locate job data for step %s.\n", step_id.c_str());
  }
  if (!(status = send_ack(answer))) dprintfx(D_ALWAYS, "StepLimit: Can't send ack. errno = %d\n", errno);
  // Comes last because the guard and the calls above use the step; without the reference it could
  // go away under them.
  if (step) step->unref(fn);
}
