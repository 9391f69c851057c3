// AdminMail composes one mail to the administrators of the cluster
// configuration (CvConfig::this_cluster: its administrator list, each name
// followed by a blank) and sends it the way that configuration says mail
// goes out (its mail program, or the mail spool when the program is
// empty): the one composition every daemon's administrator mail uses.
//
// The recipients and the mail settings are taken when the mail is made;
// the body is built with append_line (and append_log_tail), then send()
// answers 0 when the mail was sent, -1 when there was no configuration or
// no administrator (nothing is sent; logged "no administrators to mail")
// or the send failed (logged with the subject).
//
// mail_administrators is the whole of it for a body given at once: when
// log_path is given, the last log_lines lines of that file follow the
// body, framed by a line naming the file before and after.
//
// Thread-safety: one AdminMail is used by one thread; any thread may make
// one (each has its own mailer; the configuration is applied as
// LocalMailer::configure does).
#pragma once

#include "fwork/LocalMailer.h"
#include "util/String.h"

class AdminMail {
 public:
  explicit AdminMail(const string& subject);
  AdminMail(const AdminMail&) = delete;
  AdminMail& operator=(const AdminMail&) = delete;

  __attribute__((format(printf, 2, 3))) void append_line(const char* fmt, ...);
  // The framework's frame around the last lines of the file at path:
  // "***** The last %d lines of the "%s" logfile follow: *****", the lines,
  // "***** End of the last %d lines of the "%s" logfile *****". Fewer
  // lines, or none, when the file is shorter or cannot be read.
  void append_log_tail(const string& path, int lines);
  int send();

  // Every administrator of the configuration followed by one blank (empty
  // without a configuration or administrators).
  static string recipients();

 private:
  string subject_;
  bool addressed_ = false;
  LocalMailer mail_;
};

int mail_administrators(const string& subject, const string& body, const string& log_path = string(),
                        int log_lines = 0);
