// ReservationHistoryFile is the reservation history file: plain text, the
// history texts of ended reservation occurrences one after another, each
// synced to disk as it is written. The accounting bit is A_RES.
//
// Construction opens the file under the lock ("Reservation History File
// Lock"); destruction closes it under the same lock.
// append(Context*) would take the texts from the reservation; the
// reservation model builds no occurrence history text yet, so it writes
// nothing, logs that and answers 0. appendTexts is the writer itself.
#pragma once

#include "history/HistoryFile.h"

class ReservationHistoryFile : public HistoryFile {
 public:
  ReservationHistoryFile(const string& path, std::atomic<int>& acct_flags);
  ~ReservationHistoryFile() override;

  // item: the Reservation. Answers 0 for now: nothing is recorded (logged).
  int append(Context* item) override;
  // Writes each text of the reservation of that id; 1 when all are in the
  // file, 0 on a failure (logged, mailed, reservation accounting off).
  int appendTexts(const string& reservation_id, Vector<string>& texts);
  int acctEnabled() override { return (acctFlags() & A_RES) != 0; }
};
