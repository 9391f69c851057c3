/*
 * Receives a machine's report as raw bytes, decides whether it may be applied, and then decodes it
 * into the sender's record. The checks in do_command run in a fixed order: the datum is read, this
 * machine's region is tested, and the name in the report is compared with the sender, all before
 * any record changes. Since the bytes are kept, propagateToGroup can decode the same report again
 * for other machines, through a new stream for each.
 */
#include "StartdInfoInboundTransaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "ResMgrDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

void StartdInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void StartdInfoInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", m->name());
    return;
  }
  if (Machine* me = Machine::find_machine(local_host_name().c_str(), 1)) {
    auto* mine = dynamic_cast<CvMachine*>(me);
    // The region is copied into a string of its own, so it can still be tested after the reference
    // on the machine is dropped.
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
  if (!reportedName(bytes.data(), static_cast<int>(bytes.size()), about)) {
    dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", m->name());
    status = 0;
    return;
  }
  if (refusesOtherMachine(about, m)) {
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ StartdInfo machine %s\n", m->name());
  const char* simulator = getenv("CV_SIMULATOR");
  // The count that propagateToGroup returns is not used: status depends on the sender's own record
  // alone.
  if (simulator && strcmp(simulator, "1") == 0) propagateToGroup(m, bytes);
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  status = m->startdInfo(data);
  if (status)
    if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) d->startdReported();
}

namespace {
struct MachineNameListStartdInfoFunctor {
  void operator()(const string& name) { machine_list.push_back(name); }
  std::vector<string> machine_list;
};
}  // namespace

int StartdInfoInboundTransaction::propagateToGroup(ResMgrMachine* m, const std::string& bytes) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "%s: CV_SIMILUTOR mode - propogate this Startd info to all machines.\n", fn);
  // The group's lock comes before a machine's: the names are collected
  // without the report machine's lock.
  m->joinMachineGroup();
  MachineNameListStartdInfoFunctor names;
  if (CvMachineGroup* g = m->get_machine_group()) {
    g->traverseMemberMachineNames(names);
    // The names were copied into the functor's vector, so the group can be released before the
    // loop looks the machines up.
    g->rel_ref(fn);
  }
  int applied = 0;
  for (const string& name : names.machine_list) {
    // The reporting machine is skipped because do_command applies the report to it afterwards.
    if (Machine::nameCompare(name.c_str(), m->name()) == 0) continue;
    Machine* found = Machine::find_machine(name.c_str(), 1);
    auto* other = dynamic_cast<ResMgrMachine*>(found);
    if (other) {
      other->setFlag(ResMgrMachine::CONTACTED);
      CvStream data(new BufferFileDesc(bytes));
      data.decode();
      if (other->startdInfo(data)) ++applied;
      string label = string::format("lock for machine %s", other->name());
      // The write lock is taken after startdInfo has returned. The mark below is set even when the
      // report could not be applied; only the count depends on that result.
      TracedLock g(other->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      other->set_schedd_runs_here(0);
    }
    // This tests found and not other, so the reference is also dropped for a machine that is no
    // ResMgrMachine.
    if (found) found->rel_ref(fn);
  }
  return applied;
}
