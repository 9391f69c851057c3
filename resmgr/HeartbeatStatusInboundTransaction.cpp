/*
 * Takes heartbeat results from a region manager and merges them into the machine records.
 * do_command receives the whole datum, acknowledges it and hands the bytes to apply, which decodes
 * them from memory, so the connection plays no part after the answer. Each record is handled under
 * its own machine's lock, and the state it leaves decides between an adapter event and taking the
 * machine down.
 */
#include "HeartbeatStatusInboundTransaction.h"

#include <cerrno>

#include "api/common/MachineUpdateAdapterRmEvent.h"
#include "config/CvMachine.h"
#include "ResMgrDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "api/common/SchedulerRegistrationsGuard.h"

int HeartbeatStatusInboundTransaction::commandFilter() {
  return refuseUnlessActiveRegionManager();
}

void HeartbeatStatusInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void HeartbeatStatusInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  dprintfx(D_COMMAND_TRACE, "@@@ Heartbeat status from regional manager %s\n", m->name());
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS,
             "HeartbeatStatusInboundTransaction: Cannot receive machine context buffer from regional manager at %s\n",
             m->name());
    return;
  }
  if (send_ack(1) <= 0) {
    dprintfx(D_ALWAYS, "Could not send ack after receiving heartbeat status data, errno=%d.\n", errno);
    status = 0;
    return;
  }
  apply(m, bytes);
}

int HeartbeatStatusInboundTransaction::apply(Machine* origin, const std::string& bytes) {
  const char* fn = __PRETTY_FUNCTION__;
  const char* from = origin ? origin->name() : "?";
  dprintfx(D_COMMAND_TRACE, "@@@ Heartbeat status local transaction %s\n", from);
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  int count = 0;
  // The count is checked before the loop uses it: 0 is valid and returns 0 with nothing changed,
  // while -1 or 100001 returns -1 before a machine is looked up.
  if (!data.route(count) || count < 0 || count > kMaxMachines) {
    dprintfx(D_ALWAYS,
             "HeartbeatStatusInboundTransaction: Failed to decode number of machines from regional manager at %s.\n",
             from);
    return -1;
  }
  dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine count(%d) from regional manager at %s.\n",
           count, from);
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  for (int i = 0; i < count; ++i) {
    string name;
    if (!data.route(name)) {
      dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Failed to extract machine name(%d) from buffer.\n", i);
      return -1;
    }
    dprintfx(D_COMMAND_TRACE, "@@@ Heartbeat status for machine %s\n", name.c_str());
    Machine* found = Machine::find_machine(name.c_str(), 1);
    // A failed lookup and a machine that is not a ResMgrMachine both give null here; only the
    // second has a reference to give back.
    auto* rm = dynamic_cast<ResMgrMachine*>(found);
    if (!rm) {
      // Nothing to apply the record to; it is read past so that the records
      // behind it stay in step.
      if (found) found->rel_ref(fn);
      dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: machine %s from regional manager %s is not known; its "
                         "heartbeat status is dropped.\n",
               name.c_str(), from);
      CvMachine scratch;
      if (!data.route(*static_cast<Element*>(&scratch))) {
        dprintfx(D_ALWAYS,
                 "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager %s. "
                 "Number of machines %d\n",
                 i, from, count);
        return -1;
      }
      continue;
    }
    string label = string::format("lock for machine %s", rm->name());
    TracedLock g(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    // Decoding writes straight into the live record, hence the write lock first. After a failure
    // the start of the next name is unknown, so the loop cannot go on: with three machines and the
    // second cut short, the first stays applied and the answer is -1.
    if (!data.route(*static_cast<Element*>(rm))) {
      dprintfx(D_ALWAYS,
               "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager %s. "
               "Number of machines %d\n",
               i, from, count);
      g.release();
      rm->rel_ref(fn);
      return -1;
    }
    dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine context for %s.\n", rm->name());
    // Tested after the merge, so it sees the record as the datum left it.
    if (strcmpx(rm->get_startd_state().c_str(), "Down") != 0) {
      dprintfx(D_FULLDEBUG,
               "Send CVR_MACHINE_UPDATE_ADAPTER_EVENT for machine %s to all registered processes.\n", rm->name());
      if (d) {
        auto* e = new MachineUpdateAdapterRmEvent;
        e->machine(rm);
        SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
        d->registrations().queueEvent(e);
      }
      g.release();
    } else {
      // Read before startd_down, so that only a change from up to down is reported; a machine
      // already down causes no further forwarding.
      bool was_up = rm->flags() & ResMgrMachine::STARTD_UP;
      rm->startd_down();
      g.release();
      // Forwarded to the central manager as a report is.
      if (was_up && d) d->startdReported();
    }
    rm->rel_ref(fn);
  }
  return count;
}
