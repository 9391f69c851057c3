// GetExecutableOutboundTransaction (SendExecutableCmd 59) copies the step's
// executable from the scheduling daemon's spool into the run directory: the
// step id, end of record; the answer 1 (the daemon has it) is followed by
// the file's bytes, 0 means it has none. The file is written as the job's
// owner with mode 0775 and truncated first, so no bytes of an earlier copy
// remain. Tried four times in all (the base's rule).
// Ownership: msg belongs to the caller; the file is closed on every path.
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class FileDesc;
class JobMgr;
class Step;

class GetExecutableOutboundTransaction : public StarterOutboundTransaction {
 public:
  GetExecutableOutboundTransaction(JobMgr* mgr, Step* step, const string& run_dir, const string& exec_name,
                                   string* msg);
  void do_command() override;
  const char* name() const override { return "GetExecutable"; }

  FileDesc* fd = nullptr;
  JobMgr* job_mgr;
  Step* step;
  string run_dir;
  string exec_name;
  string* msg;
  int open_failure = 0;
};
