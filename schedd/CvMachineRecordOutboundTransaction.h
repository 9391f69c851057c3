// CvMachineRecordOutboundTransaction is the common part of the two notices
// that carry this daemon's machine record (ScheddInfoTransaction 19) to the
// central manager's collector and to the resource manager. The record is
// encoded once, when the notice is built, into a memory record stream whose
// route-flag word names this daemon as sender, the given receiver kind and
// the command number; the notice later sends those bytes as one opaque
// datum. A notice whose record could not be encoded sends nothing and fails
// its try. A failed try is not repeated (reInit answers DEQUEUE): the next
// periodic update sends a fresh record.
//
// Ownership: cv_machine is the daemon's own machine record, not owned and
// not used after construction. REQUIRES: nobody changes the record while
// the notice is built (the caller holds its record lock, or is its only
// writer). Reference counted; the destination queue owns the notice once
// queued. Not thread-safe: one queue thread runs a notice.
#pragma once

#include <memory>
#include <string>

#include "net/OutboundTransAction.h"

class CvMachine;

class CvMachineRecordOutboundTransaction : public OutboundTransAction {
 public:
  ~CvMachineRecordOutboundTransaction() override;

  int reInit(int tries) override { return DEQUEUE; }

  CvMachine* cv_machine;

 protected:
  // receiver: the CV_RouteDaemon kind of the destination.
  CvMachineRecordOutboundTransaction(CvMachine* machine, int receiver_kind);

  // Sends the encoded record as one datum and ends the record, printing
  // send_failed or eor_failed on failure. The status becomes the result
  // (0 as well when the record was never encoded); answers the status.
  int sendBuffer(const char* send_failed, const char* eor_failed);

  bool buffered = false;
  std::string data;
  std::unique_ptr<CvStream> buf_stream;
};
