#include "StartdAdminMail.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fwork/AdminMail.h"
#include "util/Debug.h"
#include "util/FileTail.h"

int StartdAdminMail::ioErrorMail(const string& machine, const string& program, const string& log_file,
                                 int lines) {
  dprintfx(D_TRANSACTION, "Reporting file I/O error to administrators.\n");
  if (lines <= 0) lines = 20;
  const char* slash = strrchr(log_file.c_str(), '/');
  string short_name = slash ? string(slash + 1) : log_file;
  AdminMail mail("Corvane Problem\n");
  mail.append_line("%s Error attempting to write a status file on \"%s\"\n", short_name.c_str(),
                   machine.c_str());
  mail.append_line("The %s daemon on \"%s\" is being drained.\n\n", program.c_str(), machine.c_str());
  // The tail is read here, by the daemon, from the log it writes itself.
  std::vector<std::string> tail;
  if (!log_file.empty() && file_tail_lines(log_file.c_str(), lines, tail)) {
    mail.append_line("*** The last %d lines of the \"%s\" logfile follow: ***\n\n", lines,
                     short_name.c_str());
    for (const std::string& l : tail) mail.append_line("%s\n", l.c_str());
  } else {
    dprintfx(D_ALWAYS, "Can't open %s, unable to append lines from %s\n", log_file.c_str(), log_file.c_str());
    mail.append_line("Can't open %s, unable to append lines from %s\n", log_file.c_str(), log_file.c_str());
  }
  mail.append_line("\n *** End of the last %d lines of the \"%s\" logfile ***\n\n", lines,
                   short_name.c_str());
  return mail.send();
}

int StartdAdminMail::qnsdErrorMail(const string& machine) {
  dprintfx(D_TRANSACTION | D_FULLDEBUG,
           "Reporting QNSD failure to administrators. Error detected while contacting QNSD on %s\n",
           machine.c_str());
  AdminMail mail(string::format("Corvane cannot contact QNSD on machine %s \n", machine.c_str()));
  mail.append_line(
      "The xrt_command function timed out while trying to contact QNSD on machine %s. Check to see if QNSD "
      "is "
      "available on the machine.\n\n",
      machine.c_str());
  mail.append_line(
      "Corvane will mark the switch adapters on this machine as unavailable until QNSD can be "
      "contacted.\n\n");
  return mail.send();
}

int StartdAdminMail::swtblErrorMail(const string& machine, const string& program, bool drains, bool dapple) {
  dprintfx(D_TRANSACTION, "Reporting Switch Table failure to administrators.\n");
  AdminMail mail("Corvane Problem\n");
  mail.append_line("Error unloading the switch table on \"%s\"\n\n", machine.c_str());
  if (drains)
    mail.append_line("The %s daemon on \"%s\" is being drained.\n\n", program.c_str(), machine.c_str());
  if (dapple)
    mail.append_line(
        "See the administration guide of the switch's network table services for how to release "
        "the windows of a failed table.\n\n");
  else
    mail.append_line(
        "See the diagnosis guide of the switch resource table services for how to find why the "
        "table could not be unloaded.\n\n");
  if (drains)
    mail.append_line(
        "Once the switch table problem has been corrected the startd \ncan be resumed using the "
        "command \"cvrctl -h <host> resume startd\".\n");
  return mail.send();
}
