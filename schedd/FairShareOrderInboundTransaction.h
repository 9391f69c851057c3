// FairShareOrderInboundTransaction (FairShareOrderCmd 155) takes an order
// for the daemon's fair-share table from the central manager: an int order
// number (FairShare::Order), and for FAIR_SHARE_RESTORE the table to restore
// (its name field and its records, as FairShareHashtable routes them).
// FAIR_SHARE_RESET clears the global table and its spool; FAIR_SHARE_RESTORE
// replaces the global table's content, spool included, with the received
// table; any other order changes nothing. The answer is one int: 0 once the
// order was carried out (or needed nothing), -1 when the order, or the table
// of a restore, could not be read (the global table is then unchanged).
//
// Only the current central manager may send it (InboundCmTransAction's
// filter refuses every other peer). Runs on the transaction thread; the
// table operations take the global table's lock.
#pragma once

#include "InboundCmTransAction.h"

class FairShareHashtable;

class FairShareOrderInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;

  int fair_share_order = -1;

 private:
  // Reads the table that follows a restore order and puts its records in
  // place of global's. False, with global unchanged, when it cannot be read.
  bool restore(FairShareHashtable* global);
};
