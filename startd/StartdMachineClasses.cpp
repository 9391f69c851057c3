// The operator's drain and resume of the node's run classes, and the
// stamp of the last X event.
#include <ctime>
#include <vector>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "config/CvConfig.h"
#include "sdo/CvType.h"
#include "thread/BTreePath.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
// The names of every configured class stanza, in name order.
std::vector<string> configured_classes() {
  std::vector<string> names;
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(CV_ClassType);
  if (!path) return names;
  TracedLock g(path->lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "CvClass");
  BT_Path::Levels levels(0, 5);
  for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels))
    names.push_back(c->getMyName());
  return names;
}

bool class_configured(const string& name) {
  if (name.empty()) return false;
  CvConfig* c = CvConfig::find_stanza(name, CV_ClassType);
  if (!c) return false;
  c->rel_ref(__PRETTY_FUNCTION__);
  return true;
}
}  // namespace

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
  std::vector<string> taken;
  if (class_list[0] == "allclasses") {
    taken = configured_classes();
  } else {
    for (int i = 0; i < class_list.size(); ++i)
      if (class_configured(class_list[i])) taken.push_back(class_list[i]);
  }
  Startd* d = Startd::theStartd;
  int in_use = d ? d->Starters.startersInUse() : 0;
  MachineLockGuard machineHold(*this, fn);
  for (const string& name : taken) {
    int& flags = run_class_flags_[name.c_str()];
    flags = drain ? (flags | RunclassDrain) : (flags & ~RunclassDrain);
    dprintfx(D_FULLDEBUG, "%s: class %s %s.\n", fn, name.c_str(), drain ? "drained" : "resumed");
  }
  dprintfx(D_ALWAYS, "%s: The max_starters  are (%d) and the starters in use are (%d).\n", fn,
           get_max_starters(), in_use);
  // The configuration stamps tell the managers that the classes changed.
  int now = static_cast<int>(time(nullptr));
  set_startd_configtime(now);
  set_startd_microsec_time(now);
  machineHold.release();
  Startd::forceUpdate();
}

bool StartdMachine::classDrained(const string& class_name) {
  MachineLockGuard machineHold(*this, __PRETTY_FUNCTION__);
  auto it = run_class_flags_.find(class_name.c_str());
  return it != run_class_flags_.end() && (it->second & RunclassDrain);
}

void StartdMachine::recordXEvent() {
  MachineLockGuard machineHold(*this, __PRETTY_FUNCTION__);
  last_x_event = static_cast<int>(time(nullptr));
}
