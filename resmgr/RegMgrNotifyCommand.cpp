/*
 * Decodes the announced region, marks the sender active, then copies the announcement into the
 * region this cluster defines. Only when that copy succeeds are the adapters of the region reset.
 * The machine's lock is given back before the region is touched, so resetRegion can take machine
 * locks itself.
 */
#include "RegMgrNotifyCommand.h"

#include <ctime>

#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "RegionAdapters.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"

void RegMgrNotifyCommand::set_thread_control() {
  Thread::loseControl();
}

void RegMgrNotifyCommand::do_command() {
  ResMgrMachine* m = senderMachine();
  dprintfx(D_COMMAND_TRACE, "@@@ RegMgrNotifyCommand\n");
  // A new region object to decode into: anything else on the wire fails.
  Ref<CvRegion> received(new CvRegion, __PRETTY_FUNCTION__);
  Element* e = received.get();
  stream->decode();
  // The end of the record is looked for only after the object has decoded. Either failure returns
  // before a machine or region has changed.
  status = Element::route_decode(*stream, e) && stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "REGION_MGR_NOTIFY: Failed to received region object from machine %s.\n", m->name());
    return;
  }
  received->get_name(region);
  dprintfx(D_FULLDEBUG, "REGION_MGR_NOTIFY: Received new region manager %s for region %s.\n", m->name(),
           region.c_str());
  // Comes before the region is given its manager: a monitoring pass that looks in between finds a
  // fresh stamp and does not write "None" over the new name.
  markActive(m, static_cast<int>(time(nullptr)));
  // The region's adapters were marked unreachable while it had no manager;
  // the new manager's heartbeats decide again.
  if (applyToRegion(*received, m->name())) RegionAdapters::resetRegion(region, RegionAdapters::family());
}

void RegMgrNotifyCommand::markActive(ResMgrMachine* m, int now) {
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label.c_str());
  m->set_regmgr_time_stamp(now);
  m->setFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
}

bool RegMgrNotifyCommand::applyToRegion(const CvRegion& received, const char* sender) {
  const char* fn = __PRETTY_FUNCTION__;
  string name;
  received.get_name(name);
  CvCluster* c = CvConfig::this_cluster;
  // Having no cluster at all takes the same path as an undefined region. The Ref keeps the region
  // referenced until the function returns.
  auto defined = Ref<CvRegion>::adopt(c ? c->getRegion(name) : nullptr, fn);
  if (!defined) {
    dprintfx(
        D_ALWAYS,
        "REGION_MGR_NOTIFY: bad state! Receive REGION_MGR_NOTIFY from machine %s, but there is no region "
        "definition for %s on Resource Manager machine.\n",
        sender, name.c_str());
    return false;
  }
  int interval = received.get_adapterHeartbeatInterval();
  int retries = received.get_adapterHeartbeatRetries();
  dprintfx(
      D_FULLDEBUG,
      "REGION_MGR_NOTIFY: region %s : adapter_heartbeat_interval is %d, adapter_heartbeat_retries is %d.\n",
      name.c_str(), interval, retries);
  defined->set_adapterHeartbeatInterval(interval);
  defined->set_adapterHeartbeatRetries(retries);
  defined->set_activeRegMgr(string(sender));
  return true;
}
