/*
 * Encodes the machine into a memory buffer at construction and sends those bytes later, so a retry
 * repeats the same record. A fully buffered record takes over the machine's change bits and
 * refresh flags, and the destructor hands them back unless do_command marked the record delivered.
 * The machine lock is held while encoding and while giving back, not while sending.
 */
#include "SendContextOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "StartdMachine.h"
#include "StartdOutboundTransaction.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
// The machine-group instance that travels in front of the machine: the
// figures the machines of one instance share, as a framed object.
class InstanceFigures : public Context {
 public:
  explicit InstanceFigures(StartdMachine& m) : m_(m) {}
  int encode(CvStream& s) override {
    static constexpr CV_Specification kIds[] = {
        CV_VarCpus,       CV_VarLargePageCount, CV_VarLargePageRealMemory,
        CV_VarLargePageSize, CV_VarMachineLevel, CV_VarRealMemory,
        CV_VarSubnet,     CV_VarSwapSpace,      CV_VarTotalRealMemory,
    };
    // The order of kIds is the order on the wire; the first variable that fails ends the encoding
    // with 0.
    for (CV_Specification id : kIds)
      if (!m_.route_variable(s, id)) return 0;
    return 1;
  }

 private:
  StartdMachine& m_;
};

int receiver_of(int to_whom) {
  switch (to_whom) {
    case 0:
      return CV_XactCM;
    case 2:
      return CV_XactRegMgr;
    // Every value but 0 and 2 means the resource manager, not just 1; destinationText falls back
    // the same way, so log text and route flag agree.
    default:
      return CV_XactResd;
  }
}
}  // namespace

const char* SendContextOutboundTransaction::destinationText(int to_whom) {
  switch (to_whom) {
    case 0:
      return "central manager";
    case 2:
      return "region manager";
    default:
      return "resource manager";
  }
}

SendContextOutboundTransaction::SendContextOutboundTransaction(int whom, StartdMachine* m)
    : OutboundTransAction(StartdInfoTransaction, SockStream),
      to_whom(whom),
      lent_bits_(CV_CvMachineORIGIN, CV_CvMachineMAX) {
  sender = CV_XactStartd;
  receiver = receiver_of(whom);
  dprintfx(D_FULLDEBUG, "SEND_CONTEXT: Preparing machine context buffer to send to %s.\n", destinationText(whom));
  // A null machine leaves buffered() false and data() empty, and the destructor then has nothing
  // to give back.
  if (!m) return;
  auto* fd = new BufferFileDesc;
  CvStream buf(fd);
  buf.encode();
  // Held to the end of the constructor: a change made under this lock cannot fall between encoding
  // the record and clearing the bits, where it would be lost.
  MachineLockGuard machineHold(*m, __PRETTY_FUNCTION__);
  buf.routeFlag(make_route_flag(CV_XactStartd, receiver, StartdInfoTransaction));
  InstanceFigures instance(*m);
  Element* e = &instance;
  if (!buf.route(e)) {
    dprintfx(D_ALWAYS, "SEND_CONTEXT: Failed to buffer CvMachineGroupInstance portion of machine context.\n");
  } else {
    e = m;
    if (!buf.route(e) || !buf.endofrecord(1)) {
      dprintfx(D_ALWAYS, "SEND_CONTEXT: Failed to buffer machine context.\n");
    } else {
      buf.routeFlag(0);
      data_ = fd->bytes();
      buffered_ = true;
      machine_ = m;
      // Must be copied before resetChangeBits clears the bits; the destructor restores from this
      // copy.
      lent_bits_ = *m->changeBits();
      lent_refresh_adapters_ = m->refreshAdapterList() != 0;
      lent_refresh_machine_ = m->refreshMachine();
      m->resetChangeBits();
      m->refreshAdapterList(0);
      // Clearing a set flag marks it changed, so the next record carries
      // the cleared flag.
      m->refreshMachine(false);
    }
  }
}

SendContextOutboundTransaction::~SendContextOutboundTransaction() {
  if (!buffered_ || delivered_ || !machine_) return;
  StartdMachine* m = machine_;
  dprintfx(D_FULLDEBUG, "SEND_CONTEXT: The machine context was not delivered; its changes go with the next one.\n");
  MachineLockGuard machineHold(*m, __PRETTY_FUNCTION__);
  m->restoreChangeBits(lent_bits_, lent_refresh_adapters_, lent_refresh_machine_);
}

void SendContextOutboundTransaction::do_command() {
  stream->encode();
  char* bytes = const_cast<char*>(data_.data());
  int len = static_cast<int>(data_.size());
  if (!stream->route_bytes(bytes, len)) {
    dprintfx(D_ALWAYS, "SEND_CONTEXT: Failed to send machine context.\n");
    status = 0;
    return;
  }
  if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "SEND_CONTEXT: Failed to send endofrecord.\n");
    status = 0;
    return;
  }
  // Set only once both the block and its end of record went out; from here on the destructor
  // leaves the machine's bits alone.
  delivered_ = true;
  if (outcome_) outcome_(true);
}

int SendContextOutboundTransaction::reInit(int) {
  if (outcome_) outcome_(false);
  return startd_three_retries_policy(_retries);
}
