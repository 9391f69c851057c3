/*
 * Encodes a machine record at construction, through a CvStream over a memory buffer, and keeps the
 * resulting bytes in data. sendBuffer later puts those bytes on the transaction's own stream, so a
 * send never goes back to the machine record. The buffered flag joins the two steps: while it is
 * false, sendBuffer leaves the stream alone and reports status 0.
 */
#include "CvMachineRecordOutboundTransaction.h"

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "sdo/BufferFileDesc.h"
#include "util/Debug.h"

CvMachineRecordOutboundTransaction::CvMachineRecordOutboundTransaction(CvMachine* machine, int receiver_kind)
    : OutboundTransAction(ScheddInfoTransaction, SockStream), cv_machine(machine) {
  // Both kinds must be set before routeFlag() is read below, because the flag word names them.
  sender = CV_XactSchedd;
  receiver = receiver_kind;
  auto* buf = new BufferFileDesc;
  buf_stream = std::make_unique<CvStream>(buf);
  buf_stream->encode();
  buf_stream->routeFlag(routeFlag());
  Element* e = cv_machine;
  // A null machine leaves buffered false. The record is ended before bytes() is read, so data
  // holds a finished record.
  buffered = cv_machine && buf_stream->route(e) && buf_stream->endofrecord(1);
  buf_stream->routeFlag(0);
  if (buffered) {
    data = buf->bytes();
  } else {
    dprintfx(D_ALWAYS, "SendCvMachine: Failed to buffer machine context.\n");
  }
}

CvMachineRecordOutboundTransaction::~CvMachineRecordOutboundTransaction() = default;

int CvMachineRecordOutboundTransaction::sendBuffer(const char* send_failed, const char* eor_failed) {
  if (!buffered) {
    status = 0;
    return status;
  }
  char* bytes = data.data();
  int len = static_cast<int>(data.size());
  status = stream->route_bytes(bytes, len);
  if (!status) {
    dprintfx(D_ALWAYS, "%s", send_failed);
    return status;
  }
  status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "%s", eor_failed);
  return status;
}
