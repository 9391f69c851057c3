#include "fwork/AdminMail.h"

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/LocalMailer.h"
#include "util/Debug.h"
#include "util/FileTail.h"

int mail_administrators(const string& subject, const string& body, const string& log_path, int log_lines) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return -1;
  string to;
  auto& admins = const_cast<Vector<string>&>(c->get_administrator_list());
  for (int i = 0; i < admins.size(); ++i) to += admins[i] + " ";
  if (to.empty()) return -1;
  LocalMailer::configure(c->copy_string(CV_VarMailProgram).c_str(), c->copy_string(CV_VarMailSpool).c_str());
  LocalMailer mail;
  mail.initialize(to, string(), subject);
  mail.append_line("%s", body.c_str());
  if (!log_path.empty() && log_lines > 0) {
    mail.append_line("\n***** The last %d lines of the \"%s\" logfile follow: *****\n\n", log_lines,
                     log_path.c_str());
    // Fewer lines, or none, when the log is shorter or cannot be read.
    std::vector<std::string> last;
    file_tail_lines(log_path.c_str(), log_lines, last);
    for (const std::string& l : last) mail.append_line("%s\n", l.c_str());
    mail.append_line("\n***** End of the last %d lines of the \"%s\" logfile *****\n", log_lines,
                     log_path.c_str());
  }
  if (mail.send() == 0) return 0;
  dprintfx(D_ALWAYS, "%s: the mail \"%s\" could not be sent.\n", dprintf_command(), subject.c_str());
  return -1;
}
