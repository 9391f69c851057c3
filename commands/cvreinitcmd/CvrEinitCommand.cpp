/*
 * Turns the command line into a set of chosen actions and runs them one after another. The first
 * pass answers the help and version options and can end the run; the second fills a Choices value,
 * so no action starts until the whole line has been accepted. One EinitSession is handed to -n, -l
 * and -m, which lets them share one opened configuration. The results are folded into a single
 * exit code.
 */
#include "CvrEinitCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CvrEinitGlobals.h"
#include "EinitActions.h"
#include "EinitSession.h"
#include "api/common/AdminCommandIo.h"
#include "api/common/CvGetOpt.h"
#include "thread/Thread.h"
#include "util/Debug.h"

const char* MyName = "cvreinitcmd";

namespace {

// A letter followed by a colon takes a value; second_pass asks the parser for a value under the
// same three letters, so the two lists must stay in step.
const char* const kSecondPass = "fnl:m:a:c";
const char* const kUsage =
    "%1$s: Usage: cvreinitcmd [-?] [-H] [-v] [-f] [-n] [-c] [-a fname] [-m fname] [-l dir]\n";

// One entry of the option list: the option and its help lines.
struct Help {
  const char* option;
  std::vector<const char*> lines;
};

// These texts become part of a format string in extended_help, so a percent sign added here would
// have to be doubled.
const Help kHelp[] = {
    {"-?", {"Provides a short usage message."}},
    {"-H", {"Provides extended help information."}},
    {"-v",
     {"Outputs the name of the command, release number, service level,",
      "service level date, and operating system used to build the command."}},
    {"-f", {"get the nominal frequency of the node"}},
    {"-n", {"get the compute nodes name list of the cluster"}},
    {"-c", {"calculate gips and gbs according to the environment variables value"}},
    {"-a data_file",
     {"read data from the data_file, do multiple linear regression to",
      "generate the energy coefficients of the frequency."}},
    {"-m coeff_file",
     {"compare the coefficients value in file coeff_file with the value", "which saved in the database"}},
    {"-l dir_name",
     {"analyze the coefficient files in dir_name, save the data into the", "database if they are same"}},
};

void usage() {
  dprintfx(D_ALWAYS, kUsage, MyName);
}

// The usage, then under "Options:" one entry per option: the option and its
// first help line, the other lines below it, each line indented by 16 blanks
// and each entry followed by an empty line.
void extended_help() {
  const std::string indent(16, ' ');
  std::string text = std::string(kUsage) + "\n" + indent + "Options:\n\n";
  for (const Help& h : kHelp) {
    for (size_t i = 0; i < h.lines.size(); ++i)
      text += indent + (i == 0 ? std::string(h.option) + "  " : std::string()) + h.lines[i] + "\n";
    text += "\n";
  }
  dprintfx(D_ALWAYS, text.c_str(), MyName);
}

// A file or directory name is non-empty whenever its flag is set, because second_pass refuses an
// empty value. An option given twice runs once, with the last value.
struct Choices {
  bool f = false, n = false, c = false;
  bool a = false, m = false, l = false;
  std::string a_file, m_file, l_dir;
};

// v as "%f" prints it, however long that is.
std::string fixed(double v) {
  // The first call only measures: 2.5 prints as 2.500000, so n is 8 and the buffer gets 9 bytes to
  // hold the closing null, which resize then drops.
  int n = snprintf(nullptr, 0, "%f", v);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], out.size(), "%f", v);
  out.resize(static_cast<size_t>(n));
  return out;
}

// -1: go on; else the exit code.
int second_pass(int argc, char** argv, Choices& c) {
  CvGetOpt parser(argc, argv, kSecondPass);
  char opt = 0;
  while (parser.next(&opt) != -1) {
    const char* value = nullptr;
    if (opt == 'a' || opt == 'm' || opt == 'l') {
      value = parser.value();
      if (!value || !*value) {
        usage();
        return 1;
      }
    }
    switch (opt) {
      case 'f':
        c.f = true;
        break;
      case 'n':
        c.n = true;
        break;
      case 'c':
        c.c = true;
        break;
      case 'a':
        c.a = true;
        c.a_file = value;
        break;
      case 'm':
        c.m = true;
        c.m_file = value;
        break;
      case 'l':
        c.l = true;
        c.l_dir = value;
        break;
      default:
        // Another letter, or a word that belongs to no option.
        usage();
        return 1;
    }
  }
  return -1;
}

}  // namespace

int cvreinitcmd_main(int argc, char** argv) {
  set_dprintf_command(MyName);
  AdminCommandIo io(MyName, false);
  if (!io.argumentsAreAscii(argc, argv)) return 1;
  int rc = io.firstPass(argc, argv, usage, extended_help);
  if (rc != -1) return rc;
  Choices choice;
  rc = second_pass(argc, argv, choice);
  if (rc != -1) return rc;

  // The command's one thread is the framework's thread of control.
  Thread::initialize();
  int exit_code = 0;
  // A later success does not clear an earlier failure.
  auto step = [&exit_code](int result) {
    if (result != 0) exit_code = -1;
  };
  EinitSession session;
  if (choice.n) step(handle_optionN(session));
  // Storing comes before the comparison of -m, so with both options -m compares its file with the
  // averages -l has just stored, if it succeeded.
  if (choice.l) step(handle_optionL(session, choice.l_dir.c_str()));
  if (choice.a) {
    std::vector<double> pres, tres;
    int result = handle_optionA(choice.a_file.c_str(), pres, tres);
    if (result == 0) {
      std::string line;
      // The comma after the last pres value joins the two lists: pres {1, 2} and tres {3} print
      // 1.000000,2.000000,3.000000.
      for (double v : pres) line += fixed(v) + ",";
      for (size_t i = 0; i < tres.size(); ++i) line += fixed(tres[i]) + (i + 1 < tres.size() ? "," : "");
      dprintfx(D_ALWAYS, "%s\n", line.c_str());
    }
    step(result < 0 ? result : 0);
  }
  if (choice.c) step(handle_optionC());
  if (choice.f) step(handle_optionF());
  if (choice.m) {
    int result = handle_optionM(session, choice.m_file.c_str());
    // Assigned directly because 1 means a match here, which step would take for a failure.
    exit_code = result < 0 ? -1 : (result == 1 ? 0 : 1);
  }
  return exit_code;
}
