/*
 * Gives handlers the shared steps for reading a peer's record, answering it and checking which
 * machine it is about. Two thread-local values carry the peer's identity and a refusal mark
 * between code on one thread, so threads serving different connections do not mix them.
 */
#include "fwork/InboundTransAction.h"

#include <memory>

#include "config/CvMachine.h"
#include "sdo/BufferFileDesc.h"
#include "util/Debug.h"

namespace {
thread_local const PeerIdentity* t_peer = nullptr;
thread_local bool t_refused = false;
}

void note_refused_transaction() { t_refused = true; }
bool take_refused_transaction() {
  bool r = t_refused;
  t_refused = false;
  return r;
}

const PeerIdentity* current_peer_identity() { return t_peer; }
void set_current_peer_identity(const PeerIdentity* id) { t_peer = id; }

int InboundTransAction::remoteVersion() {
  if (machine) {
    // A version of 0 or below, such as the -1 of a machine not heard from yet, counts as unknown;
    // the peer is then taken to speak this build's version.
    int v = machine->getVersion();
    if (v > 0) return v;
  }
  return CV_PROTOCOL_VERSION;
}

int InboundTransAction::send_ack(int ack) {
  stream->encode();
  int rc = stream->route(ack);
  if (rc) rc = stream->endofrecord(1);
  return rc;
}

int InboundTransAction::receiveDatum(std::string& bytes) {
  stream->decode();
  char* buf = nullptr;
  int len = 0;
  status = stream->route_bytes(buf, len) && stream->skiprecord();
  // Owning buf before the status test frees it on the failure path too.
  std::unique_ptr<char[]> owned(buf);
  if (status && buf) bytes.assign(buf, static_cast<size_t>(len));
  return status;
}

bool InboundTransAction::reportedName(const char* buf, int len, string& name) {
  CvStream data(new BufferFileDesc(std::string(buf, static_cast<size_t>(len))));
  // The machine-group instance comes first in the datum and must be read to reach the machine.
  data.decode();
  return CvMachine::read_machine_group_instance(data) && readMachineName(data, name);
}

bool InboundTransAction::readMachineName(CvStream& data, string& name) {
  // An unnamed machine outside the registry: decoding names it when the
  // record carries a name.
  CvMachine scratch;
  if (!data.route(*static_cast<Element*>(&scratch))) return false;
  name = string(scratch.name());
  return true;
}

bool InboundTransAction::refusesOtherMachine(const string& about, Machine* m) {
  // m is used whenever about is not empty, so the caller must then have a machine.
  if (about.empty() || Machine::nameCompare(about.c_str(), m->name()) == 0) return false;
  dprintfx(D_ALWAYS, "%s: refusing the machine record of %s from the execution daemon on %s.\n",
           dprintf_command(), about.c_str(), m->name());
  return true;
}
