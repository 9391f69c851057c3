/*
 * Narrows the base filter to active region managers, reading the flag under the machine's lock and
 * logging a refusal after letting it go.
 */
#include "InboundColTransAction.h"

#include <memory>

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

int InboundColTransAction::refuseUnlessActiveRegionManager() {
  // The qualified name is needed: a subclass calls this from its own commandFilter, and a virtual
  // call would come back here without end. Passing it also means senderMachine is not null.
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
