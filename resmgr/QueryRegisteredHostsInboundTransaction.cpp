#include "QueryRegisteredHostsInboundTransaction.h"

#include <cctype>
#include <set>
#include <string>

#include "MachineRouter.h"
#include "QueryMachines.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/CvNetProcess.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"

void QueryRegisteredHostsInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool QueryRegisteredHostsInboundTransaction::fromDatabase() {
  CvNetProcess* p = CvNetProcess::theCvNetProcess;
  return p && p->masterConfig().source_is_db();
}

int QueryRegisteredHostsInboundTransaction::registeredHosts(std::vector<string>& names) {
  return CvConfigDB::getRegisteredHostNames(names);
}

void QueryRegisteredHostsInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const char* from = machine ? machine->name() : "an unknown machine";
  dprintfx(D_COMMAND_TRACE, "@@@ QueryRegisteredHosts transaction received from %s\n", from);
  stream->encode();
  if (!fromDatabase()) {
    dprintfx(D_ALWAYS,
             "%s: Configuration host %s queried registered machine list but config database is not in use\n",
             "QueryRegisteredHostsInboundTransaction", from);
    // Nothing is sent; the record of the question is not read either, so the
    // connection ends.
    status = 0;
    return;
  }
  // The rest of the question's record (nothing), so that the connection can
  // go on with the next transaction after the answer.
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  stream->encode();
  std::vector<string> hosts;
  if (registeredHosts(hosts) < 0)
    dprintfx(D_ALWAYS, "%s: The registered hosts cannot be read from the configuration database.\n", fn);

  // Machine names compare without regard to case: the list's names as keys
  // in lower case.
  auto key = [](const char* name) {
    std::string k(name ? name : "");
    for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return k;
  };
  std::set<std::string> listed;
  for (const string& h : hosts) listed.insert(key(h.c_str()));

  // The machines are collected under CvMachineGroupSync and looked at after
  // it is released, each under its own lock alone.
  std::vector<CvMachine*> members;
  QueryMachines::each_machine_group([&](CvMachineGroup* group) {
    for (CvMachine* m : MachineRouter::hold_members(group)) members.push_back(m);
  });
  for (CvMachine* m : members) {
    bool current;
    {
      string label = string::format("lock for machine %s", m->name());
      TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      current = m->isCurrent() != 0;
    }
    if (current && listed.insert(key(m->name())).second) {
      dprintfx(D_FULLDEBUG, "Merging configured host %s to registered hosts\n", m->name());
      hosts.emplace_back(m->name());
    }
    m->rel_ref(fn);
  }

  dprintfx(D_FULLDEBUG, "Registered hostlist size =%d\n", static_cast<int>(hosts.size()));
  Vector<string> list(0, 5);
  for (size_t i = 0; i < hosts.size(); ++i) {
    dprintfx(D_FULLDEBUG, "Found registered host[%d]=%s in list\n", static_cast<int>(i), hosts[i].c_str());
    list.insert(hosts[i]);
  }
  if (!stream->route(list)) {
    dprintfx(D_ALWAYS, "%s: Cannot send the registered host list to %s.\n", fn, from);
    status = 0;
    return;
  }
  status = stream->endofrecord(1);
  if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send endofrecord\n", fn);
}
