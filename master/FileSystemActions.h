// FileSystemActions is what the file-system monitor asks of the master when
// a bound is crossed: drain and resume the local daemons, switch logs, saved
// logs and accounting, shut down, and mail the administrators. The master
// implements it; tests give a fake that records the calls.
//
// destination of the drain and resume orders: 1 the scheduling daemon, 4 the
// execution daemon. The enable operations take 1 to switch on and 0 to
// switch off; enableLogs answers 1 when the master's own log printed before
// the call, else 0. Every operation only queues, switches or mails and
// returns; sigShutdown starts the orderly shutdown on a thread of its own.
// Called from the monitor's timer thread and from the configuration pass:
// an implementation must be thread-safe.
#pragma once

#include "util/String.h"

class FileSystemActions {
 public:
  virtual ~FileSystemActions() = default;

  virtual void sendDrainCommand(int destination) = 0;
  virtual void sendResumeCommand(int destination) = 0;
  virtual int enableLogs(int on) = 0;
  virtual void enableSavelogs(int on) = 0;
  virtual void enableAccounting(int on) = 0;
  virtual void enableReservationAccounting(int on) = 0;
  virtual void sigShutdown(int rc) = 0;
  // lines: how many lines of the master's log to attach (0: none).
  virtual void mail_to_admin(const string& subject, const string& body, int lines) = 0;
};
