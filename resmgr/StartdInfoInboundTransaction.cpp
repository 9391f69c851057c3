#include "resmgr/StartdInfoInboundTransaction.h"

#include <memory>
#include <string>

#include "config/CvMachine.h"
#include "fwork/LocalHost.h"
#include "fwork/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

void StartdInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool StartdInfoInboundTransaction::reportedName(const char* buf, int len, string& name) {
  CvStream data(new BufferFileDesc(std::string(buf, static_cast<size_t>(len))));
  data.decode();
  if (!ResMgrMachine::read_machine_group_instance(data)) return false;
  // A plain unnamed machine outside the registry: decoding names it when the
  // record carries a name.
  CvMachine scratch;
  if (!data.route(*static_cast<Element*>(&scratch))) return false;
  name = string(scratch.name());
  return true;
}

void StartdInfoInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  stream->decode();
  char* buf = nullptr;
  int len = 0;
  status = stream->route_bytes(buf, len) && stream->skiprecord();
  std::unique_ptr<char[]> owned(buf);
  if (!status) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", m->name());
    return;
  }
  if (Machine* me = Machine::find_machine(local_host_name().c_str(), 1)) {
    auto* mine = dynamic_cast<CvMachine*>(me);
    string region = mine ? mine->getMyRegion() : string();
    me->rel_ref(__PRETTY_FUNCTION__);
    if (!region.empty()) {
      dprintfx(D_ALWAYS,
               "Startd update from machine %s is ignored because there is region manager configured.\n",
               m->name());
      return;
    }
  }
  string about;
  if (!reportedName(buf, len, about)) {
    dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", m->name());
    status = 0;
    return;
  }
  if (!about.empty() && Machine::nameCompare(about.c_str(), m->name()) != 0) {
    dprintfx(D_ALWAYS, "%s: refusing the machine record of %s from the execution daemon on %s.\n",
             dprintf_command(), about.c_str(), m->name());
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ StartdInfo machine %s\n", m->name());
  CvStream data(new BufferFileDesc(std::string(buf, static_cast<size_t>(len))));
  data.decode();
  status = m->startdInfo(data);
}
