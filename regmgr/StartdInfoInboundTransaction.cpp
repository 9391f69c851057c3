#include "StartdInfoInboundTransaction.h"

#include <string>

#include "RegMgrDaemon.h"
#include "config/CvMachineGroup.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

void StartdInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void StartdInfoInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  RegMgrMachine* m = senderMachine();
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", m->name());
    return;
  }
  // A datum that cannot be read through is left to startdInfo, which says
  // which part failed.
  string about;
  if (reportedName(bytes.data(), static_cast<int>(bytes.size()), about) && refusesOtherMachine(about, m)) {
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ StartdInfo machine %s\n", m->name());
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  Thread* self = Thread::getThread();
  Machine* previous = self ? self->remoteMachine() : nullptr;
  if (self) self->remoteMachine(m);
  status = m->startdInfo(data);
  if (self) self->remoteMachine(previous);
  RegMgrDaemon* d = RegMgrDaemon::theRegMgr;
  string region = d ? d->regionName() : string();
  if (region.empty()) return;
  {
    string label = string::format("lock for machine %s", m->name());
    TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    if (m->getMyRegion() != region) m->setMyRegion(region);
  }
  // A machine that names no group of the configuration is in a group of its
  // own, which belongs to the region its machine reports in.
  auto group = Ref<CvMachineGroup>::adopt(m->get_machine_group(), fn);
  if (group && group->is_generated_machine_group()) {
    TracedLock g(group->group_lock, TracedLock::WRITE, fn, __LINE__, group->lock_label.c_str());
    if (group->get_region() != region) group->set_region(region);
  }
}
