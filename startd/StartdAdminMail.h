// StartdAdminMail writes the execution daemon's mails to the cluster's
// administrators: their subjects and bodies; the composition, the
// recipients and the sending are the framework's (fwork/AdminMail.h).
//
// ioErrorMail: a status or usage file of a step in the execute directory
// could not be written. The mail carries the last lines of the daemon's own
// log, read by the daemon itself (no outside program, no temporary file).
// qnsdErrorMail and swtblErrorMail: the network services daemon cannot be
// reached; a switch table could not be unloaded.
//
// Every operation answers the mailer's result (0 sent, -1 not sent: no
// configuration, no administrator, or the send failed; logged). A mail
// that cannot be delivered changes nothing else. Stateless: any thread may
// call them; each call has its own mailer. Whether a mail is due (once per
// daemon life for the write error) is the caller's business.
#pragma once

#include "util/String.h"

class StartdAdminMail {
 public:
  // machine: the local machine's name; program: the daemon's program name;
  // log_file: the daemon's log (empty: no log lines); lines: how many of
  // its last lines (20 when 0 or less).
  static int ioErrorMail(const string& machine, const string& program, const string& log_file, int lines);
  static int qnsdErrorMail(const string& machine);
  // drains: whether the cluster drains the node on a switch-table error;
  // dapple: whether the adapter is of the type CV_DappleAdapterType.
  static int swtblErrorMail(const string& machine, const string& program, bool drains, bool dapple);
};
