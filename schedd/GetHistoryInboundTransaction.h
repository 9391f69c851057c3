// GetHistoryInboundTransaction (GetHistoryCmd 49, from the accounting
// commands) ships the daemon's job history file, or its reservation
// history file when the request's int asks for it, and empties the file
// when the requester acknowledges the transfer with a nonzero int.
//
// Answers, each an int ahead of any file data: -3 the requester may not
// fetch history (only an administrator or a cluster daemon may: the files
// hold every user's records), -2 no history file, -1 an empty file, 1 the
// file follows (NetFile), after which the requester's acknowledgement is
// read. The file's lock is held from HistoryFile::init to complete.
#pragma once

#include "fwork/CvUserCommand.h"

class GetHistoryInboundTransaction : public CvUserCommand {
 public:
  void do_command() override;
  int validateFailure() override;

 private:
  bool mayFetchHistory() const;
};
