#include "fwork/AdminMail.h"

#include <deque>
#include <fstream>
#include <string>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/LocalMailer.h"
#include "util/Debug.h"

namespace {
// The last lines of a file (fewer when it is shorter or cannot be read).
std::deque<std::string> last_lines(const string& path, int lines) {
  std::deque<std::string> last;
  std::ifstream in(path.c_str());
  std::string line;
  while (lines > 0 && std::getline(in, line)) {
    last.push_back(line);
    if (static_cast<int>(last.size()) > lines) last.pop_front();
  }
  return last;
}
}  // namespace

int mail_administrators(const string& subject, const string& body, const string& log_path, int log_lines) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return -1;
  string to;
  auto& admins = const_cast<Vector<string>&>(c->get_administrator_list());
  for (int i = 0; i < admins.size(); ++i) to += admins[i] + " ";
  if (to.empty()) return -1;
  LocalMailer::configure(c->get_string(CV_VarMailProgram).c_str(), c->get_string(CV_VarMailSpool).c_str());
  LocalMailer mail;
  mail.initialize(to, string(), subject);
  mail.append_line("%s", body.c_str());
  if (!log_path.empty() && log_lines > 0) {
    mail.append_line("\n***** The last %d lines of the \"%s\" logfile follow: *****\n\n", log_lines,
                     log_path.c_str());
    for (const std::string& l : last_lines(log_path, log_lines)) mail.append_line("%s\n", l.c_str());
    mail.append_line("\n***** End of the last %d lines of the \"%s\" logfile *****\n", log_lines,
                     log_path.c_str());
  }
  if (mail.send() == 0) return 0;
  dprintfx(D_ALWAYS, "%s: the mail \"%s\" could not be sent.\n", dprintf_command(), subject.c_str());
  return -1;
}
