// The manager-role transactions a master sends to another candidate's
// master; each body is empty (the end of its record alone). The queue that
// takes one owns it (one reference); none waits for an answer.
// - RoleHeartbeatOut (68, 194, 198): the holder's heartbeat, a datagram.
//   A datagram that fails is sent once more over a stream connection to
//   the same master (a new transaction of the same class, queued through
//   the MasterQueues given, when there are any) and dropped; the stream
//   copy is dropped after its failure. Debug "Sending heartbeat to %s.\n".
// - RoleRequestOut (69, 195, 199): who holds the role? Dropped after a
//   failed try.
// - RoleRetiringOut (70, 196, 200): the sender steps back in favour of the
//   receiver. Retried under the queue's rules.
// Thread-safe as transactions are: one queue thread runs one at a time.
#pragma once

#include "RoleKind.h"
#include "net/OutboundTransAction.h"
#include "util/String.h"

class MasterQueues;

class RoleHeartbeatOut : public OutboundTransAction {
 public:
  // queues (not owned, may be null) takes the stream copy; it outlives
  // every queue it feeds (the master's).
  RoleHeartbeatOut(RoleKind k, const string& host, SocketType type, MasterQueues* queues);
  void do_command() override;
  int reInit(int tries) override;
  RoleKind kind() const { return kind_; }
  const string& host() const { return host_; }

 private:
  RoleKind kind_;
  string host_;
  MasterQueues* queues_;
};

class RoleRequestOut : public OutboundTransAction {
 public:
  RoleRequestOut(RoleKind k, const string& host);
  void do_command() override;
  int reInit(int) override { return DEQUEUE; }
  const string& host() const { return host_; }

 private:
  string host_;
};

class RoleRetiringOut : public OutboundTransAction {
 public:
  RoleRetiringOut(RoleKind k, const string& host);
  void do_command() override;
  const string& host() const { return host_; }

 private:
  string host_;
};

// A new heartbeat, request or retiring transaction of the role's own
// class (CMheartbeatCommandOut ...), with no reference taken.
RoleHeartbeatOut* make_role_heartbeat(RoleKind k, const string& host, SocketType type, MasterQueues* queues);
RoleRequestOut* make_role_request(RoleKind k, const string& host);
RoleRetiringOut* make_role_retiring(RoleKind k, const string& host);
