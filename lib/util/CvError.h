// CvError is the framework's error object: flags, severity, the error that
// caused it (owned), and its message text. Configuration reading throws it;
// queue creation returns it. explain() prints the chain through the default
// printer. A CvError owns its previous error and deletes it.
#pragma once

#include "util/Debug.h"
#include "util/String.h"

class CvError {
 public:
  enum Severity { SEVINFO = 0, SEVWARNING = 1, SEVERROR = 2, SEVFATAL = 3 };

  // Plain text message.
  CvError(int flags, Severity severity, CvError* previous, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));
  // Catalogued message: set and number in "corva.cat", fmt the default text.
  CvError(int flags, Severity severity, CvError* previous, int set, int number, const char* fmt,
          ...) __attribute__((format(printf, 7, 8)));
  CvError(const CvError&) = delete;
  CvError& operator=(const CvError&) = delete;
  virtual ~CvError();

  int flags() const { return flags_; }
  Severity severity() const { return severity_; }
  CvError* previous() const { return previous_; }
  const string& message() const { return message_; }

  // The whole chain as text, the oldest error first.
  string text() const;
  // Prints the chain through dprintfx with the given flags (1 = always).
  static void explain(const CvError* err, DebugFlags flags);

 private:
  int flags_;
  Severity severity_;
  CvError* previous_;
  string message_;
};
