// The manager-role transactions a master receives, one base per kind of
// exchange, shared by the three roles (the named classes, such as
// CMheartbeatCommandIn, only give the role):
// - RoleTimeoutIn (66, 192, 197): a daemon of this machine could not reach
//   the manager it names (one string, at most a host name's length; an
//   empty or unreadable name is logged and dropped). Only from a cluster
//   daemon of this machine.
// - RoleHeartbeatIn (68, 194, 198): the holder's heartbeat, usually a
//   datagram. Its sender is the host the daemon account's credential was
//   made for; without one (or, for the region manager, from a host that
//   cannot be this region's manager) the heartbeat changes nothing.
// - RoleRequestIn (69, 195, 199): a master asks who holds the role; only
//   from a cluster daemon.
// - RoleRetiringIn (70, 196, 200): a lower-ranked holder steps back in
//   favour of this master; only from a cluster daemon of a candidate
//   ranked below this machine.
// Each first logs the sender and the command trace "@@@ <word> machine
// <host>", then hands the news to the role (ManagerRole). Nothing is
// answered. They run on a transaction thread holding the Configuration
// lock shared, with the default thread control; the role trades the hold
// where it changes. The role is the master's (Master::theMaster) unless a
// test gives one (setRole; not owned).
#pragma once

#include "RoleKind.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

class ManagerRole;
struct RoleTexts;

class RoleCommandIn : public InboundTransAction {
 public:
  void setRole(ManagerRole* r) { role_ = r; }

 protected:
  RoleCommandIn(RoleKind k, int code, const char* word);
  // Null when there is no master and no role was given.
  ManagerRole* role();
  // The sender: a cluster daemon's authenticated host, else the machine
  // the framework attached to the transaction, by name.
  string peerName() const;
  // The sender's debug and command-trace lines.
  void traceSender(const string& sender) const;

  const RoleTexts& texts_;
  const int code_;
  const char* const word_;

 private:
  ManagerRole* role_ = nullptr;
};

class RoleTimeoutIn : public RoleCommandIn {
 public:
  explicit RoleTimeoutIn(RoleKind k);
  int commandFilter() override;
  void do_command() override;
};

class RoleHeartbeatIn : public RoleCommandIn {
 public:
  explicit RoleHeartbeatIn(RoleKind k);
  void do_command() override;
};

class RoleRequestIn : public RoleCommandIn {
 public:
  explicit RoleRequestIn(RoleKind k);
  int commandFilter() override;
  void do_command() override;
};

class RoleRetiringIn : public RoleCommandIn {
 public:
  explicit RoleRetiringIn(RoleKind k);
  int commandFilter() override;
  void do_command() override;
};
