// Master as its manager roles' host: the clock, this machine, the role's
// managed daemon, mails and logs, the role transactions through the
// master's queues, the framework's switch and the role records.
#include <ctime>

#include "DaemonProcess.h"
#include "ErrorLog.h"
#include "Master.h"
#include "MasterQueues.h"
#include "RoleCommandsOut.h"
#include "RoleTexts.h"
#include "fwork/ManagerRecord.h"
#include "fwork/RASModule.h"
#include "fwork/RASMsg.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

// roleErrorLog passes kRoleId to error_log, so the build stops here if the two constants ever get
// different values.
static_assert(kRoleId == kRoleErrorLogId, "one identifier for the role entries");

time_t Master::roleNow() {
  return time(nullptr);
}

string Master::roleLocalHost() {
  return local_host_name();
}

int Master::roleNameCompare(const string& a, const string& b) {
  return Machine::nameCompare(a.c_str(), b.c_str());
}

// Gives -1 both when no daemon object is had for the role and when validate() is negative. Every
// other result, zero included, becomes 1, so a caller never sees 0.
int Master::validateManager(RoleKind k) {
  const char* fn = __PRETTY_FUNCTION__;
  DaemonProcess* d = DaemonProcess::allocateDaemonProcess(role_texts(k).daemon_index);
  if (!d) return -1;
  // The reference is held across validate() and given back under the same name, fn. A return added
  // between the two calls must release it as well.
  d->get_ref(fn);
  int rc = d->validate();
  d->rel_ref(fn);
  return rc < 0 ? -1 : 1;
}

// Only looks at the role's slot under the shared list lock, without calling allocateDaemonProcess
// as validateManager does. The answer holds for the moment of the read.
bool Master::managerRecordExists(RoleKind k) {
  TracedLock g(daemon_list_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "daemon_list_lock");
  return daemon_processes[role_texts(k).daemon_index] != nullptr;
}

// An empty string means that no daemon object was had for the role.
string Master::managerExecutable(RoleKind k) {
  const char* fn = __PRETTY_FUNCTION__;
  DaemonProcess* d = DaemonProcess::allocateDaemonProcess(role_texts(k).daemon_index);
  if (!d) return string();
  d->get_ref(fn);
  // The parameters are configured before the path is read, so that executable() answers from the
  // current settings.
  d->configParms();
  // Kept in a local string, so the result does not depend on the daemon object after rel_ref.
  string exe = d->executable();
  d->rel_ref(fn);
  return exe;
}

void Master::startRoleManager(RoleKind k) {
  switch (k) {
    case RoleKind::CM:
      startCentralManager();
      break;
    case RoleKind::RESD:
      startResourceManager();
      break;
    case RoleKind::REGMGR:
      startRegionalManager();
      break;
  }
}

void Master::stopRoleManager(RoleKind k) {
  switch (k) {
    case RoleKind::CM:
      stopCentralManager();
      break;
    case RoleKind::RESD:
      stopResourceManager();
      break;
    case RoleKind::REGMGR:
      stopRegionalManager();
      break;
  }
}

void Master::roleMail(const string& subject, const string& body, int lines) {
  mail_to_admin(subject, body, lines);
}

void Master::roleErrorLog(const string& text) {
  error_log(kRoleId, text);
}

// Does nothing without a default RAS module whose environment is enabled. configureRoles installs
// that module only while this master has a state other than 0 in some role.
void Master::roleRas(RoleKind k, const string& silent_host) {
  RASModule* ras = RASModule::getDefRASModule();
  if (!ras || !ras->isEnvEnabled()) return;
  const RoleTexts& t = role_texts(k);
  RASMsg m(RAS_INFO);
  m.setMsgType(RAS_ERROR);
  m.setEventId(t.ras_event_id);
  // The role's text is itself a format that takes the silent host. It is expanded first and then
  // passed through "%s", so a percent sign in the result is not read as a format again.
  m.setMsg("%s", dprintfToBuf(0, 0, 0, t.ras_message, silent_host.c_str()).c_str());
  m.setSubject("%s", t.ras_subject);
  m.setNode(silent_host.c_str());
  m.setReporter("%s:%s", silent_host.c_str(), "Corva_master");
  ras->printBRISKMsg(&m);
}

void Master::sendRoleHeartbeat(RoleKind k, const string& host) {
  // The Ref holds the transaction for the length of this call, whether or not a queue takes it.
  Ref<RoleHeartbeatOut> t(make_role_heartbeat(k, host, SockDgram, &queues), __PRETTY_FUNCTION__);
  // Without a queue this heartbeat is dropped and noted at debug level only.
  if (!queues.queueDgramMasterOf(host, t.get()))
    dprintfx(D_FULLDEBUG, "%s: no datagram queue to the master of %s.\n", __PRETTY_FUNCTION__, host.c_str());
}

void Master::sendRoleRequest(RoleKind k, const string& host) {
  Ref<RoleRequestOut> t(make_role_request(k, host), __PRETTY_FUNCTION__);
  if (!queues.queueStreamMasterOf(host, t.get()))
    dprintfx(D_FULLDEBUG, "%s: no queue to the master of %s.\n", __PRETTY_FUNCTION__, host.c_str());
}

void Master::sendRoleRetiring(RoleKind k, const string& host) {
  Ref<RoleRetiringOut> t(make_role_retiring(k, host), __PRETTY_FUNCTION__);
  // Logged at D_ALWAYS, unlike a heartbeat or a request that finds no queue.
  if (!queues.queueStreamMasterOf(host, t.get()))
    dprintfx(D_ALWAYS, "%s: no queue to the master of %s.\n", __PRETTY_FUNCTION__, host.c_str());
}

void Master::sendRoleNotice(RoleKind k, const string& host, const string& manager) {
  notices.tellMaster(k, host.c_str(), manager.c_str());
}

void Master::switchManager(RoleKind k, const string& name) {
  switch (k) {
    case RoleKind::CM:
      cmChange(name);
      break;
    // The only role whose change must also reach the queues, which keep a regional manager of
    // their own to reset.
    case RoleKind::REGMGR:
      regmgrChange(name);
      queues.resetRegionalManager(name);
      break;
    case RoleKind::RESD:
      resdChange(name);
      break;
  }
}

void Master::writeRoleRecord(RoleKind k, const string& dir, const string& name) {
  switch (k) {
    case RoleKind::CM:
      write_cm_rec(dir, name);
      break;
    case RoleKind::RESD:
      write_resd_rec(dir, name);
      break;
    case RoleKind::REGMGR:
      write_regmgr_rec(dir, name);
      break;
  }
}

void Master::removeRoleRecord(RoleKind k, const string& dir) {
  switch (k) {
    case RoleKind::CM:
      remove_cm_rec(dir);
      break;
    case RoleKind::RESD:
      remove_resd_rec(dir);
      break;
    case RoleKind::REGMGR:
      remove_regmgr_rec(dir);
      break;
  }
}

void Master::sendLocalNotices(RoleKind k) {
  notices.sendLocal(k);
}

void Master::forwardNotices(RoleKind k) {
  // A region manager notice goes no further than this; for that role the call does nothing.
  if (k != RoleKind::REGMGR) notices.forward(k);
}

void Master::roleTaken(RoleKind k) {
  // The active scheduling daemon list follows the central manager role alone. roleLeft is the
  // counterpart that stops it.
  if (k == RoleKind::CM) active_schedds.start();
}

void Master::roleLeft(RoleKind k) {
  if (k == RoleKind::CM) active_schedds.stop();
}

// The caller must already hold the configuration lock. It is released before the exclusive hold is
// asked for, so another thread may change the configuration in between; values read earlier have
// to be read again.
void Master::tradeConfigToExclusive(const char* fn) {
  configLock.unlockConfig(fn);
  configLock.lockConfigWrite(fn);
}

// Puts back the shared hold that the caller of tradeConfigToExclusive came with and will itself
// release. Here too the lock is free for a moment.
void Master::tradeConfigToShared(const char* fn) {
  configLock.unlockConfig(fn);
  configLock.lockConfigRead(fn);
}
