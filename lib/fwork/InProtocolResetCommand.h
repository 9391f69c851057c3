// InProtocolResetCommand (ProtocolResetCmd 36): a daemon learns the protocol
// version a host really speaks. Wire: the host name (string, at most
// PeerIdentity::kMaxHostLength bytes) and the version (int), end of record;
// nothing is answered. The version is applied to the host's machine record
// when this process knows the host (Machine::find_machine; none is made)
// and the version is above 0; an unknown host or a version of 0 or below
// changes nothing. A record that cannot be read fails the transaction and
// ends the connection.
//
// Only a cluster daemon may send it (commandFilter, PeerTrust's
// is_cluster_daemon): a version read from anyone would let any peer make
// this daemon speak an older protocol to a host. A refusal is logged; the
// record is never read and the connection ends.
//
// A daemon that passes the reset on derives from it and reads host() and
// version() after do_command() succeeded (status nonzero).
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class InProtocolResetCommand : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

  string& host() { return host_; }
  int version() const { return version_; }

 private:
  string host_;
  int version_ = 0;
};
