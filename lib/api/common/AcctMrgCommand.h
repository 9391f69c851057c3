// AcctMrgCommand is the accounting merge of cvracctmrg: it asks each host's
// scheduling daemon for its job (or reservation) history file with
// GetHistoryCmd 49 and appends the records to one global history file,
// "globalhist.YYYYMMDDHHmm" (or "reservation_globalhist.YYYYMMDDHHmm") in
// the output directory.
//
// No record is lost: the records a host sent are written to the global file
// and synced to disk (the file, and its directory when the file was new)
// before the host is told it may empty its own file (acknowledgement 1). A
// transfer that fails anywhere is cut off the global file again (the file
// is as it was before that host) and the host keeps its file: it is either
// told 0 or left without an acknowledgement, which it takes as 0. A host is
// asked again only while nothing of its answer has come.
//
// transactionReturnCode after sendTransaction (the host's own answer in
// brackets): 1 transferred (bytesXfer the bytes appended); -1 the request
// could not be sent or no answer came; -2 the global file's file system is
// full (ENOSPC, EDQUOT, EFBIG); -3 the host's file is empty (-1); -4 it has
// no history file (-2); -5 the file did not arrive whole, or could not be
// written or synced for another reason; -6 the host refused the requester
// (-3); 0 no connection could be made.
//
// Ownership: the command owns its process object (theApiProcess). Thread
// safety: none; one thread runs the command. Each transfer runs on its
// machine queue's worker, which sendTransaction waits for: the global file
// is written by one transfer at a time, of this run or of another run in
// the same minute (an exclusive lock on the file, held by each transfer).
// Failures: the constructor throws a CvError* when the configuration
// cannot be read at all (the caller explains and deletes it); verifyConfig
// answers the checks' results (below).
#pragma once

#include <cstdint>
#include <ctime>

#include "util/String.h"

class ApiProcess;

// The daemon a merge asks (sendTransaction's first argument).
constexpr int CV_SCHEDD = 2;

class AcctMrgCommand {
 public:
  // name: the program name of the messages; reservation: the reservation
  // history instead of the job history. Reads the configuration; directory
  // is GLOBAL_HISTORY (empty when unset).
  AcctMrgCommand(const string& name, bool reservation);
  ~AcctMrgCommand();
  AcctMrgCommand(const AcctMrgCommand&) = delete;
  AcctMrgCommand& operator=(const AcctMrgCommand&) = delete;

  // 0 the caller may merge; -1 no configuration data; -2 no CORVA_ADMIN
  // list; -3 the caller is not an administrator.
  int verifyConfig();
  void setDirectory(const string& dir) { directory = dir; }
  // historyFile = directory/[reservation_]globalhist.YYYYMMDDHHmm, the
  // local time of when (now when 0).
  void buildFileName(time_t when = 0);
  // Fetches the history of host from its daemon (CV_SCHEDD) and appends it
  // to historyFile; answers transactionReturnCode (see above).
  int sendTransaction(int daemon, const string& host);

  // The daemon's port the transfers go to (the configuration's schedd
  // stream port unless set).
  void setPort(int port) { port_ = port; }
  // The wait between tries of a host that cannot be reached.
  void setRetryDelay(int first_ms, int max_ms) {
    retry_first_ms_ = first_ms;
    retry_most_ms_ = max_ms;
  }

  // Members in order.
  ApiProcess* theApiProcess = nullptr;
  string myName;
  string directory;
  string historyFile;
  uint64_t bytesXfer = 0;
  int transactionReturnCode = 0;
  int retry_max = 3;
  bool reservation = false;

 private:
  int port_ = 0;
  int retry_first_ms_ = 1000;
  int retry_most_ms_ = 4000;
};
