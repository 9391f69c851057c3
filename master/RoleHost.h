// RoleHost: the master as a manager role (ManagerRole) sees it: the clock,
// this machine's name, the managed daemon of the role, the mails and logs,
// the role transactions to the other candidates' masters, the switch of the
// framework's queues and the role record. Master implements it
// (MasterRoleHost.cpp); unit tests implement it with a fake clock and
// recorders.
//
// All calls come from a role with the process's Configuration lock held as
// the calling step needs (shared, or exclusive where the role traded it);
// none blocks on the network: the transactions are only queued. Nothing is
// raised to the caller: a failure is logged (and mailed where the role says
// so) by the implementation.
#pragma once

#include <ctime>

#include "RoleKind.h"
#include "util/String.h"

class RoleHost {
 public:
  virtual ~RoleHost() = default;

  virtual time_t roleNow() = 0;
  virtual string roleLocalHost() = 0;
  // 0 when a and b name the same machine (Machine::nameCompare).
  virtual int roleNameCompare(const string& a, const string& b) = 0;

  // The role's managed daemon on this machine: whether a temporary record
  // of it validates (1, or -1 when it cannot run here), whether the daemon
  // table holds its record (under daemon_list_lock shared), its configured
  // executable, and its start and stop (the daemon set's).
  virtual int validateManager(RoleKind k) = 0;
  virtual bool managerRecordExists(RoleKind k) = 0;
  virtual string managerExecutable(RoleKind k) = 0;
  virtual void startRoleManager(RoleKind k) = 0;
  virtual void stopRoleManager(RoleKind k) = 0;

  // Mail to the administrators (mail_to_admin: subject, body, log lines),
  // the system error log entry of the role, and the RAS record of a
  // take-over naming the silent holder.
  virtual void roleMail(const string& subject, const string& body, int lines) = 0;
  virtual void roleErrorLog(const string& text) = 0;
  virtual void roleRas(RoleKind k, const string& silent_host) = 0;

  // Queue the role's transactions to the master of host: the heartbeat
  // datagram, the request, the retiring notice, and the notice that
  // manager holds the role.
  virtual void sendRoleHeartbeat(RoleKind k, const string& host) = 0;
  virtual void sendRoleRequest(RoleKind k, const string& host) = 0;
  virtual void sendRoleRetiring(RoleKind k, const string& host) = 0;
  virtual void sendRoleNotice(RoleKind k, const string& host, const string& manager) = 0;

  // Re-points the process's queues of the role at name.
  virtual void switchManager(RoleKind k, const string& name) = 0;
  // The role record in dir: written at every switch, removed at set-up.
  virtual void writeRoleRecord(RoleKind k, const string& dir, const string& name) = 0;
  virtual void removeRoleRecord(RoleKind k, const string& dir) = 0;

  // The notices of a switch (ManagerNotices): to this machine's daemons,
  // and the forwarding by a master that holds another role.
  virtual void sendLocalNotices(RoleKind k) = 0;
  virtual void forwardNotices(RoleKind k) = 0;
  // The role was taken over here, or left: the central manager's holder
  // keeps the active scheduling daemon list (its timer runs meanwhile).
  virtual void roleTaken(RoleKind k) = 0;
  virtual void roleLeft(RoleKind k) = 0;

  // Trade the caller's shared hold of the Configuration lock for an
  // exclusive one and back (fn names the caller in the lock trace). Another
  // thread may run in between: the caller reads its state again after.
  virtual void tradeConfigToExclusive(const char* fn) = 0;
  virtual void tradeConfigToShared(const char* fn) = 0;
  // The role timer's own shared hold of the Configuration lock and its
  // release. By default the process's lock (CvNetProcess::theCvNetProcess;
  // nothing without a process).
  virtual void holdConfigShared(const char* fn);
  virtual void releaseConfig(const char* fn);
};
