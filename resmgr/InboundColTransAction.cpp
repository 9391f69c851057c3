#include "InboundColTransAction.h"

#include <memory>

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

bool InboundColTransAction::readMachineName(CvStream& data, string& name) {
  // An unnamed machine outside the registry: decoding names it when the
  // record carries a name.
  CvMachine scratch;
  if (!data.route(*static_cast<Element*>(&scratch))) return false;
  name = string(scratch.name());
  return true;
}

bool InboundColTransAction::refusesOtherMachine(const string& about, Machine* m) {
  if (about.empty() || Machine::nameCompare(about.c_str(), m->name()) == 0) return false;
  dprintfx(D_ALWAYS, "%s: refusing the machine record of %s from the execution daemon on %s.\n", dprintf_command(),
           about.c_str(), m->name());
  return true;
}

int InboundColTransAction::refuseUnlessActiveRegionManager() {
  if (int refused = InboundColTransAction::commandFilter()) return refused;
  ResMgrMachine* m = senderMachine();
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, label.c_str());
  bool region_manager = m->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER;
  g.release();
  if (region_manager) return 0;
  dprintfx(D_ALWAYS, "refusing transaction %d from %s: it is not an active region manager.\n",
           static_cast<int>(routeFlag() & 0xffffff), m->name());
  return 1;
}
