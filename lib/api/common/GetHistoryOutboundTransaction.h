// GetHistoryOutboundTransaction asks a scheduling daemon for its history file
// (GetHistoryCmd 49, stream socket) and appends what comes to a global
// history file.
//
// The exchange: {49, reservation int} in one record; the daemon answers an
// int, and with 1 the file follows in the same record (NetFile: length,
// counted pieces, end of record); the requester then sends one int record,
// the acknowledgement: nonzero has the daemon empty its file. Here it is 1
// only once the received bytes are in the global file and synced to disk
// (the directory too when the file was made by this transfer); after any
// failure the bytes this transfer appended are cut off again and the
// acknowledgement is 0, or none at all when the stream broke (the daemon
// keeps its file either way). Every transfer into a global file, from this
// process or another, holds an exclusive flock on it from taking its size
// until the bytes are synced or cut off again; a file this transfer made
// is removed again after a failure only when nothing else had been added to
// it, else it is cut back to its size. Waiting for that lock is bounded by
// the holder's transfer, itself bounded by its socket's time-outs.
//
// result() (the command's transactionReturnCode, AcctMrgCommand.h): 0 the
// transaction never ran (no connection), -1 the request could not be sent
// or no answer came, 1 appended (bytes() of them), -2 the file system is
// full, -3/-4/-6 the daemon's answers -1/-2/-3, -5 any other failure of the
// transfer or of the file. While no answer has come, reInit has the queue
// try again up to retry_max tries; after that, or once an answer came, the
// transaction is removed.
//
// Ownership: the transaction owns the global file's descriptor while it
// runs. Thread safety: result(), bytes() and abandon() may be called from
// another thread; the queue's worker runs the rest. abandon() (the caller
// stopped waiting) keeps a later acknowledgement at 0 and cuts off what the
// transfer appended.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class GetHistoryOutboundTransaction : public OutboundTransAction {
 public:
  // path: the global history file, made with mode when missing.
  GetHistoryOutboundTransaction(int reservation, const string& path, int mode, int retry_max);

  void do_command() override;
  int reInit(int tries) override;

  int result() const { return result_.load(); }
  int64_t bytes() const { return bytes_.load(); }
  void abandon() { abandoned_.store(true); }

 private:
  // Receives the file into the global file: the result code.
  int append();

  int reservation_;
  string path_;
  int mode_;
  int retry_max_;
  int retry_count_ = 0;
  bool answered_ = false;
  std::atomic<int> result_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<bool> abandoned_{false};
};
