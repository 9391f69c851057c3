// Mailer is the interface through which the daemons compose and send mail:
// initialize() with the recipients, the sender and the subject, then one
// append_line() per piece of the body (printf-style; each piece carries its
// own line ends), then send(). `sent` counts the messages this mailer has
// sent.
//
// Ownership: the caller makes the mailer, uses it from one thread and
// deletes it. send() answers 0 when the message went out and -1 when it did
// not (the reason is logged by the implementation).
#pragma once

#include "util/String.h"

class Mailer {
 public:
  Mailer() : sent(0) {}
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  virtual ~Mailer() {}

  virtual void initialize(string to, string from, string subject) = 0;
  __attribute__((format(printf, 2, 3))) virtual void append_line(const char* fmt, ...) = 0;
  virtual int send() = 0;

  int sent;
};
