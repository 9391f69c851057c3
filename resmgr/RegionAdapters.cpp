/*
 * Walks a snapshot of the machine registry and rewrites adapter heartbeat states, downwards for
 * regions without a manager and back to unknown for one named region. Each walk reads a machine's
 * region under a shared lock, lets go, and locks the machine again to change its adapters, so the
 * region may be looked up with no machine lock held.
 */
#include "RegionAdapters.h"

#include "ResMgrMachine.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "net/Machine.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {

string region_of(ResMgrMachine* m, const char* fn) {
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
  return m->getMyRegion();
}

// Calls change(adapter) for every adapter of m under m's lock held
// exclusive.
template <class Change>
void each_adapter(ResMgrMachine* m, const char* fn, Change change) {
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  CvMachine::AdapterCursor c = nullptr;
  for (CvAdapter* a = m->getFirstAdapter(c); a; a = m->getNextAdapter(c)) change(a);
}

}  // namespace

namespace RegionAdapters {

SocketFamily family() {
  CvCluster* c = CvConfig::this_cluster;
  return c ? c->internalDaemonSocketFamily() : AfInet;
}

std::vector<ResMgrMachine*> markRegionDown(SocketFamily family) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<ResMgrMachine*> marked;
  CvCluster* cluster = CvConfig::this_cluster;
  for (Machine* m : Machine::snapshot(fn)) {
    // A registry entry of another class gives null here and is passed over, yet its snapshot
    // reference is still released at the end of the turn.
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm && rm->isCurrent()) {
      string name = region_of(rm, fn);
      auto region = Ref<CvRegion>::adopt(cluster ? cluster->getRegion(name) : nullptr, fn);
      if (!region) {
        dprintfx(D_ALWAYS, "%s: Cannot find region data for region '%s'. Ignored!\n", fn, name.c_str());
      } else {
        string active;
        region->get_activeRegMgr(active);
        // Lets go of the region before the machine is locked again; only the copied name is needed
        // from here on.
        region = nullptr;
        if (active == "None") {
          each_adapter(rm, fn, [family](CvAdapter* a) {
            // An adapter already down is left out, so its connection state is not evaluated a
            // second time.
            if (a->interfaceAddress(family).empty() || a->adapterHeartbeatStatusValue() == HB_REGION_DOWN)
              return;
            a->setAdapterHeartbeatStatusValue(HB_REGION_DOWN);
            a->evaluateAdapterConnectionStatus();
          });
          // The caller's own reference, separate from the snapshot's, which is released below.
          rm->get_ref(fn);
          marked.push_back(rm);
        }
      }
    }
    m->rel_ref(fn);
  }
  return marked;
}

int resetRegion(const string& region, SocketFamily family) {
  const char* fn = __PRETTY_FUNCTION__;
  int walked = 0;
  for (Machine* m : Machine::snapshot(fn)) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm && rm->isCurrent() && region_of(rm, fn) == region) {
      each_adapter(rm, fn, [family](CvAdapter* a) {
        if (a->interfaceAddress(family).empty() || a->interfaceNetmask(family).empty()) return;
        a->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
        a->evaluateAdapterConnectionStatus();
      });
      // Counts the machine even when none of its adapters had both an address and a netmask.
      ++walked;
    }
    m->rel_ref(fn);
  }
  return walked;
}

}  // namespace RegionAdapters
