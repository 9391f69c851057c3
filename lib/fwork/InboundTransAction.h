// InboundTransAction is a transaction received and run by a daemon: the
// command driver creates it on the connection's stream with the peer
// machine, asks commandFilter() whether it may run, and runs it. The stream,
// the machine and the peer identity are the connection's, not owned.
// send_ack answers the peer with one integer alone in its own record;
// receiveDatum reads a record whose body is one counted byte string.
#pragma once

#include <string>

#include "net/TransAction.h"
#include "sdo/CvStream.h"

class PeerIdentity;

// The identity of the peer whose connection the calling thread serves (null
// when it serves none).
const PeerIdentity* current_peer_identity();
void set_current_peer_identity(const PeerIdentity* id);
// Whether the calling thread's last transaction was refused by its filter
// (taking the answer clears it).
void note_refused_transaction();
bool take_refused_transaction();

class InboundTransAction : public TransAction {
 public:
  InboundTransAction() = default;

  unsigned int routeFlag() override { return stream ? stream->routeFlag() : 0; }
  int remoteVersion() override;

  // Nonzero refuses the transaction; the driver then logs and skips it.
  virtual int commandFilter() { return 0; }
  virtual int validateFailure() {
    status = 1;
    return 1;
  }

  // Writes ack and, only when that worked, ends the record with flush.
  int send_ack(int ack);
  // Reads the record's one counted byte string and the end of the record
  // into bytes; status and the result are 1 when both were read, else 0
  // (bytes is then left as it was; the caller logs it).
  int receiveDatum(std::string& bytes);

  void setStream(CvStream* s) { stream = s; }
  void setMachine(Machine* m) { machine = m; }
  void setParm(void* p) { parm = p; }
  CvStream* getStream() { return stream; }
  Machine* getMachine() { return machine; }
  void* getParm() { return parm; }
  // The authenticated identity of the peer (null when the reader knows none).
  const PeerIdentity* peerIdentity() const { return peer; }
  void setPeerIdentity(const PeerIdentity* p) { peer = p; }

 protected:
  CvStream* stream = nullptr;
  Machine* machine = nullptr;
  void* parm = nullptr;
  const PeerIdentity* peer = nullptr;
};
