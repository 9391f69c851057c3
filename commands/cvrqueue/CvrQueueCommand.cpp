/*
 * Runs the queue listing command, from its arguments to its exit status. cvrqueue_main reads the
 * arguments in two passes: CvqFirstPass handles what needs no resource manager, and CvqSecondPass
 * runs once the interface is open and the configuration is loaded. Both passes fill a CvqOptions,
 * whose major code picks the layout and whose minor code picks the query. The answer goes to
 * DisplayJobInfo or to the functions of CvqSummaries.h. Once the printers exist, cvrqueue_main
 * returns through Run::finish, which releases the handles, lists and globals of the run. The
 * passes and option readers return -1 for "go on", and another value is the status to end with.
 */
#include "CvrQueueCommand.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "api/common/CmdLineLists.h"
#include "api/common/CvGetOpt.h"
#include "api/query/JobRowView.h"
#include "api/query/QueryApi.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "CvqBlockOutput.h"
#include "CvqGlobals.h"
#include "CvqLongListing.h"
#include "CvqRecords.h"
#include "CvqSummaries.h"
#include "config/CvCluster.h"
#include "job/CvClusterAttribute.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Context.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"
#include "util/UserName.h"

namespace {

// The option list of each pass.
const char* const kFirstPassOptions = "?HvS:";
// CvqSecondPass reads the words after j, h, u, S, f and r with parser.list(). A letter listed here
// without a case in that switch ends in its default branch: usage text and status 1. The letters
// ?, H and v are absent because CvqFirstPass has already ended the run on them.
const char* const kSecondPassOptions = "DX^j^h^u^c^xdsblmr!%f!%wR^WS^";

// Prints a catalogued text that holds no conversions.
void cat_print(int set, int number, const char* text) {
  // The text is passed as an argument of "%s" and not as the format, so a percent sign in it
  // prints as it stands.
  dprintfx(D_ALWAYS, "%s", catalog_text(set, number, text).c_str());
}

// Prints one bracketed item per option on a single line. The item numbers are messages of
// catalogue set 1, and the text beside each is handed to catalog_text along with its number.
void print_usage() {
  struct Item {
    int number;
    const char* text;
  };
  static const Item items[] = {
      {49, " -?"},
      {47, " -H"},
      {50, " -v"},
      {68, " -W"},
      {55, " -l"},
      {90, " -m"},
      {54, " -w"},
      {56, " -j joblist | joblist"},
      {57, " -u userlist"},
      {58, " -h hostlist"},
      {60, " -f category_list"},
      {61, " -r category_list"},
      {194, " -S <total | user | group | class>"},
  };
  dprintfx(D_ALWAYS | D_CATALOG, 1, 42, "Usage: %1$s", "cvrq");
  for (const Item& i : items) {
    cat_print(1, 43, " [");
    cat_print(1, i.number, i.text);
    cat_print(1, 44, " ]");
  }
  dprintfx(D_ALWAYS, "\n");
}

void print_extended_help() {
  print_usage();
  dprintfx(D_ALWAYS, "\n");
  struct Text {
    int set;
    int number;
    const char* text;
  };
  static const Text before[] = {
      {1, 62, "Options:"},
      {1, 64, " -?  Provides a short usage message."},
      {1, 63, " -H  Provides extended help information."},
      {1, 120,
       " -v  Outputs the name of the command, release number, service level,\n     service level date, and "
       "operating "
       "system used to build the command."},
      {1, 69,
       " -W  Specifies that the width of columns in tabular output will be\n     increased to fit widest "
       "entry."},
      {14, 437,
       " -l  Specifies that a long listing be generated for each job for\n     which status is requested."},
      {14, 835,
       " -m  Specifies that a medium listing without node or task information be generated for each job "
       "for\n     "
       "which status is requested."},
      {14, 812,
       " -w  Provides VKX QLM CPU and memory statistics (real, virtual and large page)\n     for running "
       "jobs only. "
       "This option only accepts a single hostname\n     and a single step id when used in conjunction with "
       "the -h "
       "flag."},
      {1, 56, " -j joblist | joblist"},
      {14, 438,
       "     Is a blank-delimited list of job steps of the form \n     host.jobid.stepid where:\n\n     host "
       "  - name "
       "of the machine to which the job was submitted\n              (delimited by dot). Defaults to the "
       "local "
       "machine.\n     jobid  - job ID assigned to the job when it was submitted\n              using the "
       "cvsubmit "
       "command.\n     stepid - step ID assigned to the job step when it was submitted\n              using "
       "the "
       "cvsubmit command. Default is to include all\n              steps of the job."},
      {1, 57, " -u userlist"},
      {14, 439,
       "     Is a blank-delimited list of users. When used with -h option,\n     only the user's jobs "
       "monitored on the "
       "machines in the hostlist\n     are queried. When used alone, only the user's jobs monitored \n     "
       "on the "
       "schedd host are queried."},
      {1, 58, " -h hostlist"},
      {14, 440,
       "     Is a blank-delimited list of machines.\n     When used with -u option, the userlist is used to "
       "further "
       "select\n     jobs for querying."},
      {1, 60, " -f category_list"},
  };
  for (const Text& t : before) {
    cat_print(t.set, t.number, t.text);
    dprintfx(D_ALWAYS, "\n\n");
  }
  // Unlike the texts that go through cat_print, this one is itself the format. Percent signs must
  // therefore be doubled: "%%jn" prints as "%jn", and a single one would be taken as a conversion
  // with no argument behind it.
  dprintfx(D_ALWAYS,
           "     Specifies that a listing consisting of fields specified in\n     category_list be generated "
           "for each "
           "job for which status is\n     requested. The category_list is a blank delimited list and can "
           "be\n     any "
           "combinations and permutations of the following categories:\n\n     %%jn    Job Name\n     %%sn   "
           " Step "
           "Name\n     %%id    Step ID\n     %%o     Owner\n     %%st    Status\n     %%dq    Queue Date\n   "
           "  %%dd  "
           "  Dispatch Date\n     %%dc    Completion Date\n     %%dh    Hold Date\n     %%cc    Completion "
           "Code\n    "
           " %%is    Virtual Image Size\n     %%jt    Job Type (serial/parallel/pvm)\n     %%nh    Number of "
           "hosts "
           "allocated to job\n     %%gl    Corvane Group\n     %%gu    Unix Group\n     %%a     Account "
           "Number\n     "
           "%%h     Host (First hostname if more than one host allocated to job)");
  dprintfx(D_ALWAYS, "\n\n");
  cat_print(1, 61, " -r category_list");
  dprintfx(D_ALWAYS, "\n\n");
  cat_print(
      14, 443,
      "     Specifies that a raw listing consisting of fields\n     specified in category_list be generated "
      "for "
      "each machine for which\n     status is requested. The supported categories of -r option are the\n     "
      "same as those associated with the -f option.\n\n     NOTE: -f, -r, -l options are mutually "
      "exclusive.");
  dprintfx(D_ALWAYS, "\n");
  dprintfx(D_ALWAYS, "\n\n");
  cat_print(1, 194, " -S <total | user | group | class>");
  dprintfx(D_ALWAYS, "\n\n");
}

// 2512-038 naming the option being read and the earlier one, then the usage.
int incompatible(const char* reading, const char* earlier) {
  // The positional arguments fix the order of the names: for "-l -f", reading is "-f" and fills
  // %2$s, while earlier is "-l" and fills %3$s.
  dprintfx(D_ALWAYS | D_CATALOG, 1, 31,
           "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", MyName, reading,
           earlier);
  print_usage();
  return 1;
}

// A message of the option reading with no argument but the program's name.
int fail(int set, int number, const char* text, bool with_usage) {
  // The text is used as a format with the program's name as its one argument, so a message passed
  // here may refer to %1$s and nothing else.
  dprintfx(D_ALWAYS | D_CATALOG, set, number, text, MyName);
  if (with_usage) print_usage();
  return 1;
}

// Pairs a member of CvqOptions with the name to print for it, so that one loop can test a
// different set of flags for each option.
struct Flag {
  int CvqOptions::*flag;
  const char* name;
};

// The first option of the list that was given, NULL when none.
const char* given(const CvqOptions& o, std::initializer_list<Flag> flags) {
  // An option leaves itself out of the list it passes, so "-l -l" is accepted while "-l -m" is
  // refused.
  for (const Flag& f : flags)
    if (o.*(f.flag)) return f.name;
  return nullptr;
}

const Flag kS{&CvqOptions::S_flag, "-S"}, kL{&CvqOptions::l_flag, "-l"}, kM{&CvqOptions::m_flag, "-m"},
    kF{&CvqOptions::f_flag, "-f"}, kR{&CvqOptions::r_flag, "-r"}, kW{&CvqOptions::w_flag, "-w"};

// Owns a list from CvGetOpt::list for one option.
struct OptList {
  // Holds a reference, so the parser must outlive the list. An OptList should not be copied, since
  // both copies would hand the same words to freelist.
  CvGetOpt& parser;
  char** words;
  explicit OptList(CvGetOpt& p) : parser(p), words(p.list()) {}
  ~OptList() { parser.freelist(&words); }
};

// The job list of -j or of bare words.
int read_job_list(CvqOptions& o, char** words) {
  // The -S flag comes from the first pass, so the conflict is found wherever -S stands on the
  // command line. The same holds for the other tests against kS.
  if (const char* c = given(o, {kS})) return incompatible("-j", c);
  if (o.joblist_flag) return fail(14, 335, "%1$s: 2512-273 A job list can be specified only once.\n", true);
  // Covers a user list given before the job list. The opposite order is caught in the 'u' case of
  // CvqSecondPass with a message of its own.
  if (o.userlist_flag)
    return fail(14, 336,
                "%1$s: 2512-274 A job list can not be specified when a user list has also been specified.\n",
                false);
  const char* bad = "%1$s: 2512-275 An error was detected while processing the list of job names.\n";
  // The reader gets the address of a copy. If it moves the pointer, words still marks the start of
  // the list that OptList has to give back. The other readers use a cursor for the same reason.
  char** cursor = words;
  if (!words || GetProcs2(&cursor, &o.proc_list, &o.proc_count) == 0 || o.proc_count == 0)
    return fail(14, 337, bad, false);
  // Sorts the entries into two lists, which later become separate filters: steplist for
  // CVR_QUERY_STEPID and joblist for CVR_QUERY_JOBID. At least one must be non-empty for the
  // option to count as given, and the checks for -w with -h build on that.
  CreateSteplistJoblist2(&o.steplist, &o.joblist, o.proc_list, &o.steplist_len, &o.joblist_len);
  if (o.steplist_len == 0 && o.joblist_len == 0) return fail(14, 337, bad, false);
  o.joblist_flag = 1;
  return -1;
}

// A catalog message of set 14.
struct Msg {
  int number;
  const char* text;
};

// The host list of -h or the user list of -u: `reader` turns the option's words into `list`; `missing`
// is reported (with the usage) when no word follows, `bad` when the words yield no name.
int read_name_list(CvGetOpt& parser, char** (*reader)(char***, int*), char**& list, int& len, int& flag,
                   Msg missing, Msg bad) {
  OptList words(parser);
  if (!words.words || !words.words[0]) return fail(14, missing.number, missing.text, true);
  char** cursor = words.words;
  // A repeated -h or -u replaces the earlier names: the old list is released here before the
  // reader's new one takes its place, and len is overwritten with it.
  free_string_list(list);
  list = reader(&cursor, &len);
  if (!list || len == 0) return fail(14, bad.number, bad.text, false);
  // Set only after the list proved non-empty, so code that sees the flag can rely on at least one
  // name.
  flag = 1;
  return -1;
}

// The category list of -f or -r.
int read_categories(CvqOptions& o, char** words) {
  char** cursor = words;
  // The count starts again from 0 when -f or -r is repeated.
  o.format_list_size = 0;
  // Here -1 from GetUserFormatList, or from a missing word list, means failure. The -1 that this
  // function returns at its end means the opposite, that parsing goes on.
  int rc = words ? GetUserFormatList(&cursor, o.format_list, &o.format_list_size) : -1;
  // The list has room for FORMAT_LIST_MAXSIZE codes; a longer one is refused.
  if (rc == -1 || o.format_list_size <= 0 || o.format_list_size > FORMAT_LIST_MAXSIZE)
    return fail(
        14, 333,
        "%1$s: 2512-271 An error was detected while processing the parameters of the -r or -f option.\n",
        false);
  return -1;
}

bool is_one_of(int v, std::initializer_list<int> values) {
  for (int x : values)
    if (v == x) return true;
  return false;
}

}  // namespace

// Releases the five lists, then clears their pointers and counts so that nothing in the options
// refers to freed memory. The flags keep their values. Host_List may share o.hostlist, so it has
// to be reset before this call, as Run::finish does.
void CvqFreeOptions(CvqOptions& o) {
  FreeProcList(o.proc_list);
  o.proc_list = nullptr;
  free_string_list(o.steplist);
  o.steplist = nullptr;
  free_string_list(o.joblist);
  o.joblist = nullptr;
  free_string_list(o.userlist);
  o.userlist = nullptr;
  free_string_list(o.hostlist);
  o.hostlist = nullptr;
  o.proc_count = o.steplist_len = o.joblist_len = o.userlist_len = o.hostlist_len = 0;
}

// With a non-zero do_exit this leaves through exit and so bypasses Run::finish. The option passes
// call print_usage and return a status instead, which lets the caller release what it holds.
void usage(int do_exit) {
  print_usage();
  if (do_exit) exit(1);
}

// Ends the program with status 0 and does not return. CvqFirstPass calls print_extended_help
// directly for -H, so that the run still ends through Run::finish.
void extended_usage() {
  print_extended_help();
  exit(0);
}

// Returns -1 to go on, 0 when the request is already answered, or 1 for a bad -S word. It runs
// before the interface is opened, so help and version output need no resource manager. Options act
// in command-line order: "-v -H" prints only the version line.
int CvqFirstPass(int argc, char** argv, CvqOptions& o) {
  CvGetOpt parser(argc, argv, kFirstPassOptions);
  char opt = 0;
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case '?':
        if (out_printer) Printer::setDefPrinter(out_printer);
        print_usage();
        return 0;
      case 'H':
        if (out_printer) Printer::setDefPrinter(out_printer);
        print_extended_help();
        return 0;
      case 'v':
        if (out_printer) Printer::setDefPrinter(out_printer);
        dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", MyName,
                 release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
                 release_info::kBuildOs, CV_PROTOCOL_VERSION);
        return 0;
      case 'S': {
        const char* word = parser.value();
        struct Kind {
          const char* word;
          int minor;
        };
        static const Kind kinds[] = {
            {"user", QRY_USER}, {"class", QRY_CLASSES}, {"group", QRY_GROUP}, {"total", QRY_TOTAL}};
        // Zero stands for "no match", which works only while the QRY_ codes in the table are
        // non-zero. The comparison ignores case, so "-S User" finds "user" and yields QRY_USER. A
        // missing word gives a null pointer, skips the comparisons and ends in the same error as
        // an unknown word.
        int found = 0;
        for (const Kind& k : kinds)
          if (word && strcasecmp(word, k.word) == 0) {
            found = k.minor;
            break;
          }
        if (!found) {
          // A request that cannot be served is a failure: exit status 1.
          dprintfx(
              D_ALWAYS | D_CATALOG, 14, 693,
              "%1$s: 2512-417 No valid job summary type was specified. A valid job summary type is required "
              "with the -S option.\n",
              MyName);
          return 1;
        }
        o.minor = found;
        o.major = QRY_SUMMARY;
        o.S_flag = 1;
        break;
      }
      // Other options are passed over here and judged in the second pass.
      default:
        break;
    }
  }
  return -1;
}

// Must run after CvqFirstPass on the same options, because it relies on S_flag and on the codes
// that -S stored. It returns -1 when the options are complete and consistent, otherwise the status
// to end with. It also sets globals: Cmd_Debug, W_option, query_all_jobs, Host_List and the
// default printer.
int CvqSecondPass(int argc, char** argv, CvqOptions& o) {
  // With -S the codes from the first pass are kept. Without it both start at 0, which the
  // defaulting after the loop reads as "not chosen".
  if (!o.S_flag) o.major = o.minor = 0;
  CvGetOpt parser(argc, argv, kSecondPassOptions);
  char opt = 0;
  while (parser.next(&opt) != -1) {
    int rc = -1;
    switch (opt) {
      // Words without an option letter arrive as '@' and are treated like the argument of -j, so
      // "cvrq -j a b" and "cvrq a b" share one path.
      case 'j':
      case '@': {
        OptList words(parser);
        rc = read_job_list(o, words.words);
        break;
      }
      case 'D':
        Cmd_Debug = 1;
        break;
      // The summary type was already stored by the first pass. The words are fetched and released
      // here only to move past them.
      case 'S': {
        OptList words(parser);
        break;
      }
      case 'W':
        if (const char* c = given(o, {kS})) return incompatible("-W", c);
        W_option = 1;
        break;
      case 'f': {
        if (const char* c = given(o, {kL, kR, kW, kM, kS})) return incompatible("-f", c);
        o.f_flag = 1;
        // The conflict test above guarantees that no other layout was chosen, so major is 0 or
        // already QRY_FF and the result is a single code.
        o.major |= QRY_FF;
        OptList words(parser);
        rc = read_categories(o, words.words);
        break;
      }
      case 'r': {
        if (const char* c = given(o, {kL, kF, kW, kM, kS})) return incompatible("-r", c);
        o.r_flag = 1;
        o.major |= QRY_RAW;
        OptList words(parser);
        rc = read_categories(o, words.words);
        break;
      }
      case 'h': {
        if (const char* c = given(o, {kS})) return incompatible("-h", c);
        rc = read_name_list(
            parser, GetHosts2, o.hostlist, o.hostlist_len, o.hostlist_flag,
            {319, "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n"},
            {324, "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n"});
        break;
      }
      case 'l':
        if (const char* c = given(o, {kR, kF, kW, kM, kS})) return incompatible("-l", c);
        o.l_flag = 1;
        o.major |= QRY_LONG;
        break;
      case 'm':
        if (const char* c = given(o, {kR, kF, kW, kL, kS})) return incompatible("-m", c);
        o.m_flag = 1;
        // The medium listing shares the layout code of -l. The two differ through m_flag, which
        // can add the CVR_QUERY_MEDIUM filter and is handed to DisplayJobInfo as m_option.
        o.major |= QRY_LONG;
        break;
      case 'u': {
        if (const char* c = given(o, {kS, kW})) return incompatible("-u", c);
        if (o.joblist_flag)
          return fail(
              14, 323,
              "%1$s: 2512-261 The -u option can not be used when a job list has already been specified.\n",
              true);
        rc = read_name_list(
            parser, GetStrings2, o.userlist, o.userlist_len, o.userlist_flag,
            {320, "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u option.\n"},
            {325, "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n"});
        break;
      }
      case 'w':
        if (const char* c = given(o, {kL, kF, kR, kM, kS})) return incompatible("-w", c);
        o.w_flag = 1;
        // Only the query kind changes. The layout stays 0 here and becomes QRY_STD below.
        o.minor = QRY_QLMSTAT;
        break;
      default:
        print_usage();
        return 1;
    }
    if (rc != -1) return rc;
  }

  if (o.hostlist_flag || o.joblist_flag || o.userlist_flag) query_all_jobs = 0;
  // Fills in what no option chose. No option at all gives QRY_STD with QRY_REGULAR, "-l" gives
  // QRY_LONG with QRY_REGULAR, and "-w" gives QRY_STD with QRY_QLMSTAT.
  if (o.minor == 0) o.minor = QRY_REGULAR;
  if (o.major == 0) o.major = QRY_STD;
  if (o.hostlist_flag) {
    // Host_List only borrows the list. The options stay its owner, so it must not be freed through
    // this global.
    Host_List = o.hostlist;
    Host_List_len = o.hostlist_len;
  }
  // Compares for equality and not bit by bit, so two layouts combined by the |= steps above would
  // be rejected here.
  if (!is_one_of(o.major, {QRY_LONG, QRY_STD, QRY_FF, QRY_RAW, QRY_SUMMARY}) ||
      !is_one_of(o.minor, {QRY_REGULAR, QRY_QLMSTAT, QRY_USER, QRY_GROUP, QRY_CLASSES, QRY_TOTAL}))
    return fail(7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", false);
  if (out_printer) Printer::setDefPrinter(out_printer);

  if (!o.w_flag) {
    if (o.hostlist_flag && o.joblist_flag) {
      dprintfx(
          D_ALWAYS,
          "%1$s: The -h option is compatible with a job list only when the -w option is also specified.\n",
          MyName);
      print_usage();
      return 1;
    }
  } else if (o.hostlist_flag) {
    // With both -w and -h the run asks one host about one step. The checks below refuse a missing
    // job list, a second host, any entry that names a whole job, and a second step. Because
    // read_job_list leaves at least one of its two lists non-empty, passing them all means that
    // steplist holds exactly one entry.
    const char* need_step =
        "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n";
    if (!o.joblist_flag) return fail(14, 453, need_step, true);
    if (o.hostlist_len > 1)
      return fail(14, 454, "%1$s: 2512-279 The -w option only supports a single hostname.\n", true);
    if (o.joblist_len > 0) return fail(14, 453, need_step, true);
    if (o.steplist_len > 1)
      return fail(14, 455, "%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n",
                  true);
  }
  return -1;
}

// Works in two passes over the jobs. The first builds a record per job, counts the states, and
// either prints the step at once (raw and long) or, with -W, only measures it. The second prints
// the one-line layouts, whose headings and rows need the final column widths. A null job_list ends
// the program with status 1, and a negative num_jobs counts as 0.
void DisplayJobInfo(Job** job_list, int num_jobs, int* format_list, int format_list_size, int major_opt,
                    int minor_opt, int m_option) {
  if (!job_list) exit(1);
  if (num_jobs < 0) num_jobs = 0;
  // At least one slot is requested, because calloc may return null for a size of zero and that
  // would be taken for lack of memory.
  auto** records = static_cast<CVQ_JOB**>(calloc(num_jobs > 0 ? num_jobs : 1, sizeof(CVQ_JOB*)));
  if (!records) OutOfMemory();
  // Each branch that raises one of the five state counters also raises total, so total stays the
  // sum of the other five. A new state must keep both steps together.
  int total = 0, waiting = 0, pending = 0, running = 0, held = 0, preempted = 0;
  int built = 0;
  // Stops at num_jobs or at the first null entry, whichever comes first. built then tells the
  // later loops how many slots were filled.
  for (; built < num_jobs && job_list[built]; ++built) {
    CVQ_JOB* job =
        Create_CVQ_JOB(job_list[built], m_option, major_opt == QRY_LONG ? CVQ_ALL_FIELDS : CVQ_ROW_FIELDS);
    records[built] = job;
    // The record was stored before this test, so a job without steps is still released at the end.
    if (!job || !job->step) continue;
    for (int i = 0; i < job->step_count; ++i) {
      CVQ_STEP* step = job->step[i];
      if (!step) continue;
      // first_trip is a global that cvrqueue_main sets to 1. In this pass it makes the user check
      // of the long listing run once, before the first step, and a run without steps never makes
      // the check.
      if (first_trip) {
        first_trip = 0;
        if (major_opt == QRY_LONG) {
          uid_t uid = getuid();
          passwd pw;
          passwd* found = nullptr;
          auto* buf = static_cast<char*>(malloc(1024));
          if (!buf) OutOfMemory();
          int rc = getpwuid_r(uid, &pw, buf, 1024, &found);
          free(buf);
          // A return code of 0 with found still null means that the uid has no entry, so both are
          // tested. buf may be freed before this because found, when set, points at pw, and only
          // the pointer is compared.
          if (rc != 0 || !found) {
            dprintfx(D_ALWAYS | D_CATALOG, 2, 79,
                     "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n", MyName,
                     static_cast<int>(uid));
            exit(1);
          }
        }
      }
      // A status beyond the last known state is neither counted nor shown. Free_CVQ_STEP releases
      // what the step holds and free the step itself. Clearing the slot makes the second pass skip
      // it and keeps the dead pointer from Free_CVQ_JOB.
      if (step->status > Step::STATE_RESUME_PENDING) {
        if (Cmd_Debug)
          dprintfx(D_ALWAYS, "Status of job step %s.%d.%d@%s can not be determined. Status = %d\n",
                   step->id.from_host ? step->id.from_host : "", step->id.cluster, step->id.proc,
                   job->schedd_host ? job->schedd_host : "", step->status);
        Free_CVQ_STEP(step);
        free(step);
        job->step[i] = nullptr;
        continue;
      }
      switch (step->status) {
        case Step::STATE_IDLE:
        case Step::STATE_UNEXPANDED:
          // A hold outweighs the idle state: an idle step with CVQS_USER_HOLD adds 1 to held and
          // to total and leaves waiting unchanged.
          if (step->flags & (CVQS_USER_HOLD | CVQS_SYSTEM_HOLD))
            ++held;
          else
            ++waiting;
          ++total;
          break;
        case Step::STATE_PENDING:
        case Step::STATE_STARTING:
        case Step::STATE_PREEMPT_PENDING:
        case Step::STATE_RESUME_PENDING:
          ++pending;
          ++total;
          break;
        case Step::STATE_RUNNING:
          ++running;
          ++total;
          break;
        case Step::STATE_HOLD:
        case Step::STATE_DEFERRED:
        case Step::STATE_NOTQUEUED:
          ++held;
          ++total;
          break;
        case Step::STATE_PREEMPTED:
          ++preempted;
          ++total;
          break;
        // Remaining states are left out of the totals, but the step still goes on to the display
        // switch below.
        default:
          break;
      }
      switch (major_opt) {
        case QRY_FF:
          // SHOW_SIZING takes the measure of a step for the column widths. Without -W nothing
          // happens in this pass for the row layouts beyond counting.
          if (W_option) Display_F_Format(SHOW_SIZING, step, format_list, format_list_size);
          break;
        case QRY_RAW:
          Display_R_Format(step, format_list, format_list_size);
          break;
        case QRY_LONG:
          DisplayStepLong(SHOW_INFO, step, minor_opt, job->job_obj);
          break;
        default:
          if (W_option) DisplayStepStandard(SHOW_SIZING, step, minor_opt);
          break;
      }
    }
  }

  if (major_opt == QRY_STD || major_opt == QRY_FF) {
    // The flag is reused to print the heading just before the first remaining step. If no step is
    // left, neither heading nor separator appears.
    first_trip = 1;
    for (int j = 0; j < built; ++j) {
      CVQ_JOB* job = records[j];
      if (!job || !job->step) continue;
      for (int i = 0; i < job->step_count; ++i) {
        CVQ_STEP* step = job->step[i];
        if (!step) continue;
        if (first_trip) {
          first_trip = 0;
          if (major_opt == QRY_FF) {
            Display_F_Format(SHOW_HEADER, nullptr, format_list, format_list_size);
            Display_F_Format(SHOW_SEPARATOR, nullptr, format_list, format_list_size);
          } else {
            DisplayStepStandard(SHOW_HEADER, nullptr, minor_opt);
            DisplayStepStandard(SHOW_SEPARATOR, nullptr, minor_opt);
          }
        }
        if (major_opt == QRY_FF)
          Display_F_Format(SHOW_INFO, step, format_list, format_list_size);
        else
          DisplayStepStandard(SHOW_INFO, step, minor_opt);
      }
    }
  }

  for (int j = 0; j < built; ++j) {
    // Create_CVQ_JOB may have returned null for a job, and that slot has nothing to release.
    if (!records[j]) continue;
    Free_CVQ_JOB(records[j]);
    free(records[j]);
  }
  free(records);

  if (query_status_lines.size() > 0) DisplayQueryStatusLines();
  // The raw listing ends without a totals line, so its output holds only the category fields and
  // any query status lines.
  if (major_opt != QRY_RAW) DisplayStepTotals(total, waiting, pending, running, held, preempted);
}

namespace {

// The printers of the run: "/dev/null", standard output (the default) and
// standard error, each with one reference of the program's. Standard output
// is written in large blocks (a listing prints a line per call); standard
// error is written after what it holds.
void make_printers() {
  null_printer = new Printer(new PrinterToFile("/dev/null", "a"), 1);
  out_printer = new CvPrinter(new CvqBlockOutput(stdout), 1);
  severe_printer = new CvPrinter(new CvqStderrAfterOutput, 0x80000000);
  for (Printer* p : {null_printer, out_printer, severe_printer}) {
    p->catalog("corva.cat", MyName, 0);
    p->get_ref();
  }
  Printer::setDefPrinter(out_printer);
}

void drop_printers() {
  // The default is cleared first, so that it does not point at a printer whose reference has just
  // been given up.
  Printer::setDefPrinter(nullptr);
  for (Printer** p : {&null_printer, &out_printer, &severe_printer}) {
    if (*p) (*p)->rel_ref();
    *p = nullptr;
  }
}

// What every run that opened the interface releases before it exits.
struct Run {
  CvqOptions options;
  cvr_query_handle_t query = nullptr;
  CvError* err = nullptr;
  // Null-ended array filled by cvr_query_get_data. finish does not free it directly but hands the
  // query to cvr_query_free_data, so the objects should be used only before finish.
  void** objects = nullptr;

  int finish(int status) {
    // A status of 0 does not overwrite an earlier failure. If a display function has set the exit
    // status to 1, finish(0) still returns 1.
    if (status != 0) set_rc(status);
    delete err;
    err = nullptr;
    // The query is released while rm_handle is still open, because the call needs that handle.
    // Swapping this with the next step would pass it a closed one.
    if (query) cvr_query_free_data(rm_handle, &query, nullptr);
    if (rm_handle) cvr_free_resmgr(&rm_handle, nullptr);
    api_process = nullptr;
    for (int i = 0; i < query_status_lines.size(); ++i) {
      CVQ_STATUS_LINE* line = query_status_lines[i];
      if (!line) continue;
      free(line->status_line);
      free(line);
    }
    query_status_lines.clear();
    if (MyMachine) MyMachine->rel_ref("cvrqueue_main");
    MyMachine = nullptr;
    free(activeResd);
    activeResd = nullptr;
    // Must come before CvqFreeOptions, which frees the list that Host_List may point to.
    Host_List = nullptr;
    Host_List_len = 0;
    CvqFreeOptions(options);
    delete admin_list;
    admin_list = nullptr;
    delete config_machine_list;
    config_machine_list = nullptr;
    // Comes last among the releases, so that a message written during the earlier ones still has a
    // printer.
    drop_printers();
    return get_rc();
  }

  // The answered objects as their own type, NULL-ended.
  template <class T>
  std::vector<T*> as_array() const {
    // Each pointer is converted on its own, since an array of void* cannot simply be treated as an
    // array of T*. The callers pass data() of a temporary vector, which lives until the end of the
    // call, so the called function must not keep the array.
    std::vector<T*> v;
    for (int i = 0; objects && objects[i]; ++i) v.push_back(static_cast<T*>(objects[i]));
    v.push_back(nullptr);
    return v;
  }

  // 2512-301 for an unreachable resource manager, followed by the reason
  // on a line of its own (refused, timed out, broke off); else the error
  // object.
  int query_failed(int result) {
    if (result == CVR_API_COMM_ERROR) {
      // The interface names the resource manager the failure concerns,
      // which need not be the first of the list.
      if (api_process && !api_process->get_resource_manager().empty()) {
        // activeResd owns its string: the old copy is freed and a new one made, because finish
        // later releases it with free.
        free(activeResd);
        activeResd = strdup(api_process->get_resource_manager().c_str());
      }
      const char* host = activeResd ? activeResd : "";
      dprintfx(D_ALWAYS | D_CATALOG, 16, 113,
               "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
               MyName, "Corva_resource_mgr", host);
    }
    CvError::explain(err, 1);
    return finish(1);
  }
};

// Counts up to the ending null. A null array counts as 0, so an answer without objects needs no
// separate test.
int count_objects(void** objects) {
  int n = 0;
  while (objects && objects[n]) ++n;
  return n;
}

// Leaves the exit status alone: an empty answer is reported but is not a failure.
void no_job_status() {
  dprintfx(D_ALWAYS | D_CATALOG, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
}

}  // namespace

int cvrqueue_main(int argc, char** argv) {
  MyName = "cvrq";
  set_dprintf_command(MyName);
  // Must precede the first message, since the output functions write through the printers created
  // here.
  make_printers();
  Run run;
  CvqOptions& o = run.options;

  if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(MyName)) != 0) {
    dprintfx(
        D_ALWAYS | D_CATALOG, 16, 90,
        "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
        "Exiting.\n",
        MyName);
    return run.finish(1);
  }
  Context::register_context(CV_KmClusterAttributeType,
                            [] { return static_cast<Context*>(CvClusterAttribute::createNew()); });

  // From here on finish receives the pass's own result, so 0 after help or version output and 1
  // after a bad -S word both end the run before the interface is opened.
  int rc = CvqFirstPass(argc, argv, o);
  if (rc != -1) return run.finish(rc);

  if (cvr_init_resmgr(CVR_API_VERSION, &rm_handle, &run.err) != 0) {
    CvError::explain(run.err, 1);
    return run.finish(1);
  }
  api_process = ResourceManagerApiProcess::theResourceManagerApiProcess;
  CvCluster* cluster = api_process ? api_process->config() : nullptr;
  if (!cluster) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
    return run.finish(1);
  }
  if (cluster->get_machine_authenticate()) cluster->set_machine_authenticate(0);
  OfficialHostname = local_host_name();
  // The reference held on this machine object is given up by rel_ref in finish.
  MyMachine = Machine::find_machine(OfficialHostname.c_str(), 1);

  string resd = cluster->get_primary_resd();
  if (resd.empty()) {
    dprintfx(D_ALWAYS, "%1$s: The resource manager is not defined in the Corvane configuration file.\n",
             MyName);
    return run.finish(1);
  }
  // The configured primary is only the starting value. If the interface already names a resource
  // manager, that name replaces it just below.
  activeResd = strdupx(resd.c_str());
  if (!api_process->get_resource_manager().empty()) {
    free(activeResd);
    activeResd = strdupx(api_process->get_resource_manager().c_str());
  }
  admin_list = new Vector<string>(cluster->get_administrator_list());
  UserName = user_name_of(getuid());
  // Points into UserName's own storage, so UserName must not be changed while User_Name is in use.
  User_Name = UserName.c_str();
  UserIsAdministrator = admin_list->find(UserName, nullptr);
  config_machine_list = new Vector<string>(cluster->get_strings(CV_VarMachineList));

  rc = CvqSecondPass(argc, argv, o);
  if (rc != -1) return run.finish(rc);
  init_default_disp_recs();
  first_trip = 1;

  cvr_query_filter_t filters[2] = {};
  int filter_count = 0;
  cvr_query_type_t type = CVR_JOBS_QUERY;
  // filter_data refers to the option's own list and is not copied here. Those lists belong to
  // run.options and stay valid until finish.
  auto add_filter = [&](cvr_query_filter_type_t kind, char** data) {
    if (filter_count >= 2) InternalErrors();
    filters[filter_count].filter_type = kind;
    filters[filter_count].filter_data = data;
    ++filter_count;
  };

  // Picks the filters and the query type. The summary kinds leave through CVR_JOBQ_SUMMARY_QUERY,
  // while QRY_QLMSTAT makes its own query and returns from inside the switch, so code after it
  // sees only regular and summary requests.
  switch (o.minor) {
    case QRY_USER:
      add_filter(CVR_QUERY_USER, nullptr);
      type = CVR_JOBQ_SUMMARY_QUERY;
      break;
    case QRY_GROUP:
      add_filter(CVR_QUERY_GROUP, nullptr);
      type = CVR_JOBQ_SUMMARY_QUERY;
      break;
    case QRY_CLASSES:
      add_filter(CVR_QUERY_CLASS, nullptr);
      type = CVR_JOBQ_SUMMARY_QUERY;
      break;
    // Carries no filter, unlike the user, group and class summaries, which name their grouping
    // with a filter that has no data.
    case QRY_TOTAL:
      type = CVR_JOBQ_SUMMARY_QUERY;
      break;
    case QRY_REGULAR:
      // CvqSecondPass has already refused a job list together with -u, and with -h unless -w is
      // given, so host and user filters matter only in the other branch.
      if (o.joblist_flag) {
        if (o.joblist_len > 0) add_filter(CVR_QUERY_JOBID, o.joblist);
        if (o.steplist_len > 0) add_filter(CVR_QUERY_STEPID, o.steplist);
      } else {
        if (o.hostlist_flag) add_filter(CVR_QUERY_HOST, o.hostlist);
        if (o.userlist_flag) add_filter(CVR_QUERY_USER, o.userlist);
        if (o.m_flag) add_filter(CVR_QUERY_MEDIUM, nullptr);
      }
      break;
    case QRY_QLMSTAT: {
      if (!cluster->get_int(CV_VarCvClusterEnforceResources)) {
        dprintfx(D_ALWAYS, "%1$s: Consumable resources are not being enforced for this cluster.\n", MyName);
        return run.finish(0);
      }
      // The host is asked directly through ProcessQlmStat, so no job query goes to the resource
      // manager. CvqSecondPass has made sure that there is one host and one step.
      if (o.hostlist_flag && o.joblist_flag) {
        // Status 1 is set only if the failing call recorded none, so a status it chose itself is
        // kept.
        if (o.steplist_len > 0 && ProcessQlmStat(o.hostlist, o.steplist) != 0 && get_rc() == 0) set_rc(1);
        return run.finish(0);
      }
      if (o.steplist_len > 0) add_filter(CVR_QUERY_STEPID, o.steplist);
      if (o.joblist_len > 0) add_filter(CVR_QUERY_JOBID, o.joblist);
      int r = cvr_query_set(rm_handle, &run.query, CVR_JOBS_QUERY, filter_count, filters, &run.err);
      if (r != 0) return run.query_failed(r);
      r = cvr_query_get_data(rm_handle, run.query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &run.objects,
                             &run.err);
      if (r != 0) return run.query_failed(r);
      if (count_objects(run.objects) == 0)
        no_job_status();
      else
        ProcessJobsForQlmStat(run.as_array<Job>().data());
      return run.finish(0);
    }
    default:
      InternalErrors();
  }

  if (cvr_query_set(rm_handle, &run.query, type, filter_count, filters, &run.err) != 0) {
    CvError::explain(run.err, 1);
    return run.finish(1);
  }
  // The one-line listings print from row records: the answer's jobs are
  // read with only the fields those are built from.
  if (type == CVR_JOBS_QUERY && o.major != QRY_LONG &&
      cvr_query_set_view(rm_handle, run.query, &job_row_view(), &run.err) != 0) {
    CvError::explain(run.err, 1);
    return run.finish(1);
  }
  int r =
      cvr_query_get_data(rm_handle, run.query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &run.objects, &run.err);
  if (r != 0) return run.query_failed(r);
  // Read again after the query, as the interface may now name a different resource manager than it
  // did before. The display functions below then find the current name in activeResd.
  if (api_process && !api_process->get_resource_manager().empty()) {
    free(activeResd);
    activeResd = strdupx(api_process->get_resource_manager().c_str());
  }
  int count = count_objects(run.objects);
  if (count == 0) {
    no_job_status();
  } else if (type == CVR_JOBQ_SUMMARY_QUERY) {
    DisplayJobSummaryInfo(&rm_handle, run.as_array<JobSummary>().data(), count, o.minor);
  } else {
    // Only a regular request reaches this branch: the four summary kinds took the one above and
    // QRY_QLMSTAT has already returned. The minor code can therefore be passed as a constant.
    DisplayJobInfo(run.as_array<Job>().data(), count, o.format_list, o.format_list_size, o.major, QRY_REGULAR,
                   o.m_flag);
  }
  return run.finish(0);
}
