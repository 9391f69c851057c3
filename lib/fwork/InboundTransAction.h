// InboundTransAction is a transaction received and run by a daemon: the
// command driver creates it on the connection's stream with the peer
// machine, asks commandFilter() whether it may run, and runs it. The stream,
// the machine and the peer identity are the connection's, not owned.
// send_ack answers the peer with one integer alone in its own record;
// receiveDatum reads a record whose body is one counted byte string. The
// execution daemons' reports carry the machine record they are about: a
// handler applies one only to the sender's own record (reportedName,
// refusesOtherMachine).
#pragma once

#include <string>

#include "net/TransAction.h"
#include "sdo/CvStream.h"
#include "util/String.h"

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

  // The machine name the record of an execution daemon's update carries
  // (the datum of 20: the machine-group instance, then the machine), read
  // from a scratch copy; empty when the record carries none. false when the
  // datum cannot be decoded.
  static bool reportedName(const char* buf, int len, string& name);

 protected:
  // The name the machine record at data's position carries, decoded into
  // a scratch machine outside the registry; empty when the record names
  // none. false when the record cannot be decoded.
  static bool readMachineName(CvStream& data, string& name);
  // Whether a record that names about must be refused: about is not empty
  // and names another machine than the sender's machine m. A refusal is
  // logged.
  static bool refusesOtherMachine(const string& about, Machine* m);

  CvStream* stream = nullptr;
  Machine* machine = nullptr;
  void* parm = nullptr;
  const PeerIdentity* peer = nullptr;
};
