/*
 * Reads the cvrstatus command line in two passes over the same arguments, both writing into one
 * CvsOptions record. The first pass answers the options that only print and settles -L; the second
 * picks the listing and the hosts and refuses options that cannot go together. The first has to
 * run before the second on the same record, because it resets display_choice and L_option and the
 * second tests L_option for conflicts. The words of an option come from the parser as a list that
 * is released once the option has been handled.
 */
#include "CvsOptions.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "api/common/CvGetOpt.h"
#include "api/common/ProcId.h"
#include "CvsGlobals.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"

namespace {

const char* const kFirstPassOptions = "?HvL:";
// There is no ?, H or v here, because the first pass has already returned on them.
const char* const kSecondPassOptions = "DdlaRMr!%f!%h^e^WL^T:";

// This is a format: %1$s takes MyName, so whoever prints it has to pass that argument.
const char* const kUsage =
    "%1$s: Usage: cvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] [-r "
    "category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]\n";

// A line of the extended help and the empty lines after it.
struct HelpLine {
  const char* text;
  // 0 lets the next entry follow directly, as for a sentence that runs over two entries; 1 leaves
  // one empty line between them.
  int blank_after;
};

// The texts become part of a format string, so a percent sign meant for the reader is written
// twice: "%%sca" prints as %sca. A single one would be taken for a conversion.
const HelpLine kHelp[] = {
    {"Options:", 1},
    {"-?  Provides a short usage message.", 1},
    {"-H  Provides extended help information.", 1},
    {"-v  Outputs the name of the command, release number, service level,", 0},
    {"service level date, and operating system used to build the command.", 1},
    {"-W  Specifies that the width of columns in tabular output will be", 0},
    {"increased to fit widest entry.", 1},
    {"-d  Displays the current list of regions and its region managers for", 0},
    {"the cluster.", 1},
    {"-R  Displays status of consumable resources associated with", 0},
    {"selected machines.", 1},
    {"-M  Displays status of MCMs associated with the selected machines.", 0},
    {"-l  Specifies that a long listing be generated for each machine for", 0},
    {"which status is requested.", 1},
    {"-a  Displays status of the the actual physical adapters on each machine.", 1},
    {"-L  Selects the level of detail to be displayed.", 1},
    {"-e  Displays energy coefficients of the cluster.", 1},
    {"-f category_list", 1},
    {"Specifies that a short listing consisting of fields specified in", 0},
    {"category list be generated for each machine for which status is", 0},
    {"requested. Each category that you specify must be preceded by", 0},
    {"a percent sign. This flag allows you to create a customized", 0},
    {"version of the standard cvrstatus listing. The category list is a", 0},
    {"blank delimited list and can be any combinations and permutations", 0},
    {"of the following categories:", 1},
    {"%%n     Machine Name", 0},
    {"%%sca   Schedd Availability", 0},
    {"%%sta   Startd Availability", 0},
    {"%%scs   State of the schedd daemon", 0},
    {"%%sts   State of the startd daemon", 0},
    {"%%inq   Number of jobs in the queue that are", 0},
    {"scheduled from this machine", 0},
    {"%%act   Number of jobs that the schedd has dispatched", 0},
    {"%%l     Berkeley one-minute load average", 0},
    {"%%i     Number of seconds since keyboard or mouse", 0},
    {"activity was detected", 0},
    {"%%o     OpSys. Operating System", 0},
    {"%%a     Arch. Hardware Architecture", 0},
    {"%%v     Free virtual memory. Available swap space", 0},
    {"%%d     Available disk space in Corvane execute directory", 0},
    {"%%m     Physical memory", 0},
    {"%%cpu   Number of CPUs on this machine", 0},
    {"%%cm    CustomMetric", 1},
    {"-r category_list", 1},
    {"Specifies that a short raw listing consisting of fields", 0},
    {"specified in category list be generated for each machine for which", 0},
    {"status is requested. The supported categories of -r option are the", 0},
    {"same as those associated with the -f option.", 1},
    {"hostlist", 1},
    {"Is a blank-delimited list of machine names.", 1},
    {"NOTE: -e is mutually exclusive from all the other options.", 1},
    {"NOTE: -l, -f, -r, -R, -M options are mutually exclusive.", 1},
    {"NOTE: -L is mutually exclusive from -R, -F, -M, -a, -C, -P, -f, -r options.", 2},
};

// Has to be called before the text is printed. Refusals do not call it and go to whatever printer
// is the default; without an out_printer nothing changes.
void use_stdout() {
  if (out_printer) Printer::setDefPrinter(out_printer);
}

// 2512-039 naming the option and the options it cannot go with, then the
// usage.
int flagIncompatibility(const char* option, const char* incompatible) {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 32,
           "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
           MyName, option, incompatible);
  CvsPrintUsage();
  return 1;
}

// The usage after an unreadable command line.
int usage_error() {
  CvsPrintUsage();
  return 1;
}

// A flag of the options record.
using Flag = int CvsOptions::*;

// Flags are pointers to members, so an option can name its conflicts as a plain list; the first
// one that is set ends the search.
bool any_set(const CvsOptions& o, std::initializer_list<Flag> flags) {
  for (Flag f : flags)
    if (o.*f) return true;
  return false;
}

// The second pass calls this only with flags that any_set has just tested. L_option is in none of
// these calls, so the answer of the first pass stands.
void clear(CvsOptions& o, std::initializer_list<Flag> flags) {
  for (Flag f : flags) o.*f = 0;
}

const Flag l = &CvsOptions::l_option, a = &CvsOptions::a_option, f = &CvsOptions::f_option,
           r = &CvsOptions::r_option, d = &CvsOptions::d_option, R = &CvsOptions::R_option,
           M = &CvsOptions::M_option, h = &CvsOptions::h_option, L = &CvsOptions::L_option;

// Owns a list from CvGetOpt::list for one option.
struct OptList {
  // A reference, because the list goes back to the parser that made it; the parser has to outlive
  // this object.
  CvGetOpt& parser;
  char** words;
  explicit OptList(CvGetOpt& p) : parser(p), words(p.list()) {}
  // Runs on every way out of the scope, so the early returns in the option cases release the list
  // too. A copy would hand the same list back twice; use it as a local only.
  ~OptList() { parser.freelist(&words); }
};

void set_hosts(CvsOptions& o, char** words) {
  // GetHosts gets the address of a separate cursor, so words keeps the start of the list, which
  // OptList needs for freelist.
  char** cursor = words;
  // The earlier list goes first, so the last host list counts: in "n1 -h n2" the operand n1 gives
  // way to n2.
  free_string_list(o.hostlist);
  o.hostlist = GetHosts(&cursor, 0);
}

// The category list of -f or -r.
int read_categories(CvsOptions& o, CvGetOpt& parser, int choice, Flag flag) {
  o.query_level = MACHINE_LEVEL;
  // Starting from 0 makes a missing or empty list end in the 2512-296 refusal below, and a
  // repeated -f does not inherit the earlier size.
  o.format_list_size = 0;
  OptList words(parser);
  if (words.words && words.words[0]) {
    char** cursor = words.words;
    if (GetUserFormatList(&cursor, o.format_list, &o.format_list_size) == -1) return usage_error();
  }
  if (o.format_list_size <= 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 89,
             "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
             MyName);
    return usage_error();
  }
  // Set only once the codes are in, so a refused list leaves the listing and the flag as they
  // were.
  o.display_choice = choice;
  o.*flag = 1;
  return -1;
}

}  // namespace

void CvsPrintUsage() { dprintfx(D_ALWAYS, kUsage, MyName); }

void CvsPrintExtendedHelp() {
  string text(kUsage);
  text += "\n";
  for (const HelpLine& line : kHelp) {
    text += "                ";
    text += line.text;
    text += "\n";
    for (int i = 0; i < line.blank_after; ++i) text += "\n";
  }
  // MyName fills the %1$s that came in with the usage line; the help lines themselves take no
  // argument.
  dprintfx(D_ALWAYS, text.c_str(), MyName);
}

void CvsFreeOptions(CvsOptions& o) {
  free_string_list(o.hostlist);
  // The second pass reads NULL as "no hosts given" when it checks -e.
  o.hostlist = nullptr;
}

void CvsInitialLevel(CvsOptions& o) {
  // The first pass changes the level only for -L, so without that option the level set here is
  // kept.
  o.query_level = CLUSTER_LEVEL;
  initialQueryLevel(o.query_level);
}

int CvsFirstPass(int argc, char** argv, CvsOptions& o) {
  // Only these two are reset. The other flags have to be 0 on entry, as in a fresh record, or the
  // second pass would find conflicts that are not on the command line.
  o.display_choice = STATUS_SHORT_FORMAT;
  o.L_option = 0;
  CvGetOpt parser(argc, argv, kFirstPassOptions);
  char opt = 0;
  // The first option that answers ends the pass: "-v -L junk" prints the version and returns 0,
  // while "-L junk -v" is refused with 1.
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case '?':
        use_stdout();
        CvsPrintUsage();
        return 0;
      case 'H':
        use_stdout();
        CvsPrintExtendedHelp();
        return 0;
      case 'v':
        use_stdout();
        dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", MyName,
                 release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
                 release_info::kBuildOs, CV_PROTOCOL_VERSION);
        return 0;
      case 'L': {
        OptList words(parser);
        char** cursor = words.words;
        // The test for a missing list comes first, so parseQueryLevel is not called without words.
        if (!cursor || parseQueryLevel(&cursor, o.query_level) != 0) {
          dprintfx(D_ALWAYS | D_CATALOG, 16, 85,
                   "%1$s: 2512-290 No valid query level was specified. A valid query level is required with "
                   "the -L option.\n",
                   MyName);
          return 1;
        }
        // Known before the second pass starts, so "-a -L machine" is refused just like "-L machine
        // -a".
        o.L_option = 1;
        if (o.query_level == ACROSS_SUPER_LEVEL || o.query_level == SUPER_LEVEL)
          o.display_choice = STATUS_SUPER_FORMAT;
        break;
      }
      default:
        break;
    }
  }
  return -1;
}

int CvsSecondPass(int argc, char** argv, CvsOptions& o) {
  CvGetOpt parser(argc, argv, kSecondPassOptions);
  char opt = 0;
  while (parser.next(&opt) != -1) {
    // Only -f and -r change it; any value but -1 ends the pass below.
    int rc = -1;
    switch (opt) {
      case 'l':
        // -L is not a conflict here and query_level is left alone, so "-L machine -l" gives the
        // long listing at the machine level.
        if (any_set(o, {a, f, r, d, R, M})) return flagIncompatibility("-l", "-f, -r, -R, -M, -d, -a");
        o.display_choice = STATUS_LONG_FORMAT;
        o.l_option = 1;
        clear(o, {a, f, r, d, R, M});
        break;
      case 'a':
        if (any_set(o, {l, f, L, r, d, R, M}))
          return flagIncompatibility("-a", "-l, -f, -r, -R, -M, -d, -L");
        o.query_level = MACHINE_LEVEL;
        o.display_choice = STATUS_ADAPTER_LONG_FORMAT;
        o.a_option = 1;
        clear(o, {l, f, r, d, R, M});
        break;
      case 'd':
        if (any_set(o, {l, a, L, f, r, R, M, h}))
          return flagIncompatibility("-d", "-l, -a, -f, -r, -M, -R, -h, -L");
        o.query_level = MACHINE_LEVEL;
        o.display_choice = STATUS_REGION_MGR_FORMAT;
        o.d_option = 1;
        clear(o, {l, f, a, r, R, M, h});
        break;
      case 'R':
        if (any_set(o, {l, a, L, f, r, d, M}))
          return flagIncompatibility("-R", "-f, -r, -l, -a, -M, -d, -L");
        o.query_level = MACHINE_LEVEL;
        o.display_choice = STATUS_MACH_RES_FORMAT;
        o.R_option = 1;
        clear(o, {l, f, a, r, d, M});
        break;
      case 'M':
        if (any_set(o, {l, a, L, f, r, d})) return flagIncompatibility("-M", "-f, -r, -l, -a, -d, -L");
        o.query_level = MACHINE_LEVEL;
        o.display_choice = STATUS_MACH_MCM_FORMAT;
        o.M_option = 1;
        clear(o, {l, f, a, r, d});
        break;
      case 'f':
        if (any_set(o, {l, a, L, r, d, R, M}))
          return flagIncompatibility("-f", "-r, -l, -a, -R, -M, -d, -L");
        rc = read_categories(o, parser, STATUS_USER_F_FORMAT, f);
        break;
      case 'r':
        if (any_set(o, {l, a, L, f, d, R, M}))
          return flagIncompatibility("-r", "-f, -l, -R, -M, -d, -a, -L");
        rc = read_categories(o, parser, STATUS_USER_R_FORMAT, r);
        break;
      case 'h': {
        if (any_set(o, {d})) return flagIncompatibility("-h", "-d");
        // Set even when no words follow; bare names met later are then dropped in the '@' case.
        o.h_option = 1;
        OptList words(parser);
        if (words.words) set_hosts(o, words.words);
        break;
      }
      case 'T': {
        if (any_set(o, {l, a, L, f, r, R, M, h}))
          return flagIncompatibility("-T", "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L");
        OptList words(parser);
        if (!words.words || !words.words[0]) {
          dprintfx(D_ALWAYS | D_CATALOG, 16, 158,
                   "%1$s: 2512-307 No valid topology group was specified. A valid topology group is required "
                   "with the -T option.\n",
                   MyName);
          return 1;
        }
        // A global that is set but not reset here: a later pass with -e in the same process is
        // refused unless T_option is put back to 0.
        T_option = 1;
        o.query_level = MACHINE_LEVEL;
        o.super_group = words.words[0];
        break;
      }
      case 'e': {
        OptList words(parser);  // the words of -e are not used
        o.query_level = CLUSTER_LEVEL;
        o.e_option = 1;
        break;
      }
      case 'W':
        W_option = 1;
        break;
      case 'D':
        Cmd_Debug = 1;
        break;
      case 'L': {
        OptList words(parser);  // read in the first pass
        break;
      }
      case '@': {
        OptList words(parser);
        // -h wins over bare names, whose words are released unused. The break leaves the switch,
        // not the loop, so later options are still read.
        if (o.h_option) break;
        // The counter is 0 for the first group, which passes, and 1 for the second, which is
        // refused.
        if (o.operand_groups++ > 0) return usage_error();
        set_hosts(o, words.words);
        break;
      }
      default:
        return usage_error();
    }
    if (rc != -1) return rc;
  }
  // Checked after the loop, so "-e -a" is refused as well as "-a -e". Bare names count through
  // hostlist; -W and -D may stand beside -e.
  if (o.e_option && (any_set(o, {l, a, L, f, r, d, R, M, h}) || T_option || o.hostlist))
    return flagIncompatibility("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L");
  return -1;
}
