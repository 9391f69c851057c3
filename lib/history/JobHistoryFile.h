// JobHistoryFile is the job history file: an XDR record stream, one record
// per ended job step. A record is the step's Job routed as one element on a
// stream whose route word is 0x27000000 (from the scheduling daemon to the
// history), holding the job with only that step; readRecord() reads one
// back. Records are appended under `lock` and synced to disk one by one;
// a record that cannot be written whole is cut off again, so the file holds
// only whole records. A written record sets the step's history-written
// flag (Step::historyWritten).
//
// Construction opens the file under the lock ("Job History File Lock");
// destruction closes it under the same lock. The accounting bit is A_ON.
// Ownership: append() neither takes nor keeps the step; the caller holds
// the step for write (or otherwise keeps it from changing) while it runs.
#pragma once

#include <sys/types.h>

#include "history/HistoryFile.h"

class CvStream;
class Element;
class Job;
class Step;

class JobHistoryFile : public HistoryFile {
 public:
  // The route word of a job history record.
  static constexpr unsigned kRouteWord = 0x27000000u;

  JobHistoryFile(const string& path, std::atomic<int>& acct_flags);
  ~JobHistoryFile() override;

  void open() override REQUIRES(lock);
  void close() override REQUIRES(lock);
  // item: the ended Step. Answers 1 once its record is in the file (and the
  // step's history-written flag is set), 0 otherwise (the file is as it was
  // before, unless it could not even be cut back: logged).
  int append(Context* item) override;
  int acctEnabled() override { return (acctFlags() & A_ON) != 0; }

  // Debug listing of the step's usage (only with D_FULLDEBUG's detailed
  // accounting categories on).
  static void display_step_usage(Step* step);

  // Reads the next record of a job history stream (the caller sets it to
  // decode): the job, which the caller releases, or null at the end of the
  // stream or on a bad record. The machines the record names are found
  // among the process's machines, and made there when the process does not
  // know them (the stream is left set to make them, makesUnlocated).
  static Job* readRecord(CvStream& s);

 private:
  // Cuts the file back to size after a failed record and closes it (the
  // failed stream may still hold part of the record).
  void cutBack(off_t size) REQUIRES(lock);

  CvStream* historyStream = nullptr;
};
