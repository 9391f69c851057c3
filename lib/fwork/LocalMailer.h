// LocalMailer sends mail from this host. With a mail program configured
// (the default is "/usr/sbin/sendmail -oi --") it runs that program directly,
// never through a shell: the configured line split on blanks is the argument
// vector and each recipient is one more argument; the message (To, From when
// given, and Subject headers, an empty line, then the body) is its standard
// input. With an empty (or blank) mail program it writes each message, in the same
// form, into the mail spool directory, one file for each recipient (mode
// 0600, owned by the recipient's local account; a recipient without one
// leaves its file the daemon's, which is logged). A file appears under its
// final "mail." name only once it is complete.
//
// Recipients are given as one text, separated by blanks or commas. A
// recipient that begins with '-' or holds a character other than letters,
// digits and "._+@-" is refused, so that it can never be read as an option:
// send() then sends nothing, logs the refusal and answers -1. Header texts
// are kept to one line each (line breaks become blanks).
//
// send() answers 0 when the program ended with status 0 or every spool file
// was written, -1 otherwise (logged). A program that has not ended after two
// minutes is killed and counts as a failure.
// Thread-safety: one mailer is used by one thread; configure() may be called
// at any time from any thread and applies to the sends that start after it.
#pragma once

#include "fwork/Mailer.h"

class LocalMailer : public Mailer {
 public:
  static constexpr const char* kDefaultMailProgram = "/usr/sbin/sendmail -oi --";

  LocalMailer();
  ~LocalMailer() override;

  void initialize(string to, string from, string subject) override;
  __attribute__((format(printf, 2, 3))) void append_line(const char* fmt, ...) override;
  int send() override;

  // Sets how every LocalMailer sends: a null mail_program means the default
  // program, an empty one the spool directory spool_dir (null = none).
  static void configure(const char* mail_program, const char* spool_dir);

 private:
  string to_;
  string from_;
  string subject_;
  string body_;
};
