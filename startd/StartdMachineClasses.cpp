// The operator's drain and resume of the node's run classes (the current
// run policy's), the policy of a new reading made current, and the stamp of
// the last X event.
#include <ctime>
#include <vector>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "StartdRunpolicyMerge.h"
#include "config/CvRunpolicy.h"
#include "util/Debug.h"

void StartdMachine::drain_class(Vector<string> class_list) {
  dprintfx(D_ALWAYS, "Got DRAIN_CLASS command.\n");
  changeClassDrain(class_list, true);
}

void StartdMachine::resume_class(Vector<string> class_list) {
  dprintfx(D_ALWAYS, "Got RESUMECLASS command.\n");
  changeClassDrain(class_list, false);
}

void StartdMachine::changeClassDrain(Vector<string>& class_list, bool drain) {
  const char* fn = __PRETTY_FUNCTION__;
  if (class_list.size() == 0) return;
  MachineLockGuard machineHold(*this, fn);
  CvRunpolicy* policy = getCurrentRunpolicy();
  if (!policy) return;
  std::vector<CvRunclass*> taken;
  if (class_list[0] == "allclasses") {
    taken = policy->runclasses();
  } else {
    for (int i = 0; i < class_list.size(); ++i)
      if (CvRunclass* c = policy->get_runclass(class_list[i])) taken.push_back(c);
  }
  for (CvRunclass* c : taken) {
    if (drain)
      c->setFlag(CvRunclass::RunclassDrain);
    else
      c->clearFlag(CvRunclass::RunclassDrain);
    dprintfx(D_FULLDEBUG, "%s: class %s %s.\n", fn, c->className().c_str(), drain ? "drained" : "resumed");
  }
  setChangebit(CV_VarMachineRunpolicy);
  dprintfx(D_ALWAYS, "%s: The max_starters  are (%d) and the starters in use are (%d).\n", fn,
           policy->get_max_tasks_per_machine(), policy->get_starter_inuse());
  // The configuration stamps tell the managers that the classes changed.
  int now = static_cast<int>(time(nullptr));
  set_startd_configtime(now);
  set_startd_microsec_time(now);
  machineHold.release();
  Startd::forceUpdate();
}

bool StartdMachine::classDrained(const string& class_name) {
  MachineLockGuard machineHold(*this, __PRETTY_FUNCTION__);
  CvRunpolicy* policy = getCurrentRunpolicy();
  CvRunclass* c = policy ? policy->get_runclass(class_name) : nullptr;
  return c && c->hasFlag(CvRunclass::RunclassDrain);
}

void StartdMachine::setCurrentRunpolicy(CvRunpolicy* p) {
  CvMachine::setCurrentRunpolicy(p);
  if (!p) return;
  // Merged in the same hold of the record lock: a step that ends or is
  // preempted later is counted off the class that holds its count.
  StartdRunpolicyMerge::merge(*p);
  dprintfx(D_TRANSACTION, "%s: The max_starters  are (%d) and the starters in use are (%d).\n",
           __PRETTY_FUNCTION__, p->get_max_tasks_per_machine(), p->get_starter_inuse());
}

void StartdMachine::recordXEvent() {
  MachineLockGuard machineHold(*this, __PRETTY_FUNCTION__);
  last_x_event = static_cast<int>(time(nullptr));
}
