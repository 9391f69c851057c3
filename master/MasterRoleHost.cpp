// Master as its manager roles' host. Until the roles are built they never
// ask for anything but the clock, this machine's name and the lock trades.
#include <ctime>

#include "Master.h"
#include "net/LocalHost.h"
#include "net/Machine.h"

time_t Master::roleNow() {
  return time(nullptr);
}
string Master::roleLocalHost() {
  return local_host_name();
}
int Master::roleNameCompare(const string& a, const string& b) {
  return Machine::nameCompare(a.c_str(), b.c_str());
}
int Master::validateManager(RoleKind) {
  return -1;
}
bool Master::managerRecordExists(RoleKind) {
  return false;
}
string Master::managerExecutable(RoleKind) {
  return string();
}
void Master::startRoleManager(RoleKind) {}
void Master::stopRoleManager(RoleKind) {}
void Master::roleMail(const string&, const string&, int) {}
void Master::roleErrorLog(const string&) {}
void Master::roleRas(RoleKind, const string&) {}
void Master::sendRoleHeartbeat(RoleKind, const string&) {}
void Master::sendRoleRequest(RoleKind, const string&) {}
void Master::sendRoleRetiring(RoleKind, const string&) {}
void Master::sendRoleNotice(RoleKind, const string&, const string&) {}
void Master::switchManager(RoleKind, const string&) {}
void Master::writeRoleRecord(RoleKind, const string&, const string&) {}
void Master::removeRoleRecord(RoleKind, const string&) {}
void Master::sendLocalNotices(RoleKind) {}
void Master::forwardNotices(RoleKind) {}
// The central manager's holder keeps the active scheduling daemon list.
void Master::roleTaken(RoleKind k) {
  if (k == RoleKind::CM) active_schedds.start();
}
void Master::roleLeft(RoleKind k) {
  if (k == RoleKind::CM) active_schedds.stop();
}

void Master::tradeConfigToExclusive(const char* fn) {
  configLock.unlockConfig(fn);
  configLock.lockConfigWrite(fn);
}

void Master::tradeConfigToShared(const char* fn) {
  configLock.unlockConfig(fn);
  configLock.lockConfigRead(fn);
}
