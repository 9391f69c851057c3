/*
 * Builds and sends one mail to the cluster's administrators. The constructor takes recipients and
 * mail settings from CvConfig::this_cluster and sets addressed_ only when both a cluster and a
 * recipient exist; send() relies on that flag alone to decide whether to try. The append methods
 * all go through append_line, so every piece of text is formatted once before it reaches the
 * mailer. mail_administrators runs these steps in their required order: construct, append, send.
 */
#include "fwork/AdminMail.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "util/Debug.h"
#include "util/FileTail.h"

string AdminMail::recipients() {
  CvCluster* c = CvConfig::this_cluster;
  string to;
  if (!c) return to;
  auto& admins = const_cast<Vector<string>&>(c->get_administrator_list());
  // Each name keeps its trailing blank, so "root" and "ops" give "root ops "; the result is empty
  // only when there is nobody to mail.
  for (int i = 0; i < admins.size(); ++i) to += admins[i] + " ";
  return to;
}

AdminMail::AdminMail(const string& subject) : subject_(subject) {
  CvCluster* c = CvConfig::this_cluster;
  string to = recipients();
  // Leaves mail_ uninitialized and addressed_ false, which makes send() answer -1 without calling
  // the mailer.
  if (!c || to.empty()) return;
  LocalMailer::configure(c->copy_string(CV_VarMailProgram).c_str(), c->copy_string(CV_VarMailSpool).c_str());
  mail_.initialize(to, string(), subject);
  addressed_ = true;
}

void AdminMail::append_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  string text = string::vformat(fmt, ap);
  va_end(ap);
  // The finished text goes in as an argument, not as a format, so a "%" from a log line or body is
  // not interpreted a second time.
  mail_.append_line("%s", text.c_str());
}

void AdminMail::append_log_tail(const string& path, int lines) {
  append_line("\n***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines, path.c_str());
  std::vector<std::string> last;
  // last stays empty when no lines are obtained, and the two framing lines are then still written;
  // they name the requested count, not the number found.
  file_tail_lines(path.c_str(), lines, last);
  for (const std::string& l : last) append_line("%s\n", l.c_str());
  append_line("\n***** End of the last %d lines of the \"%s\" logfile *****\n", lines, path.c_str());
}

int AdminMail::send() {
  if (!addressed_) {
    dprintfx(D_ALWAYS, "%s: no administrators to mail \"%s\" to.\n", dprintf_command(), subject_.c_str());
    return -1;
  }
  if (mail_.send() == 0) return 0;
  dprintfx(D_ALWAYS, "%s: the mail \"%s\" could not be sent.\n", dprintf_command(), subject_.c_str());
  return -1;
}

int mail_administrators(const string& subject, const string& body, const string& log_path, int log_lines) {
  AdminMail mail(subject);
  mail.append_line("%s", body.c_str());
  if (!log_path.empty() && log_lines > 0) mail.append_log_tail(log_path, log_lines);
  return mail.send();
}
