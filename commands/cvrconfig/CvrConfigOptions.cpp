/*
 * Reads the command line into flags, word lists and a single mode number. first_pass() answers the
 * help and version options; read_options() then walks the mode options, checking each against
 * those already seen and storing its words. choose_mode() derives the mode from the flags and
 * rejects combinations that only show once the whole line is known. After that, args() picks the
 * list that belongs to the mode.
 */
#include "CvrConfigOptions.h"

#include <cstdlib>
#include <cstring>

#include "StringsConvert.h"
#include "api/common/CvGetOpt.h"
#include "dbconfig/CvrConfig.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/ReleaseInfo.h"

namespace {

const char* const kName = CvrConfigOptions::kName;

constexpr char kUsage[] =
    "%1$s: Usage: cvrconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] "
    "{-d "
    "keywords ... | [-N] -c keyword=value ...} | -s {-d stanza[=value[:substanza]] | [-N] -c "
    "stanza=value[:substanza] keyword1=value1... | [-N] -a stanza=value[:substanza] | [-N] -r "
    "stanza=value[:substanza] | [-N] -a -f stanza_file}\n";

// Appended to kUsage and passed on as a format string, so a percent sign added here would have to
// be doubled.
constexpr char kHelp[] =
    "\n"
    "Options:\n"
    "\n"
    "-?  Provides a short usage message.\n"
    "\n"
    "-H  Provides extended help information.\n"
    "\n"
    "-v  Outputs the name of the command, release number, service level,\n"
    "            service level date, and operating system used to build the command.\n"
    "\n"
    "-q  Quiet mode for initialization database procedure.\n"
    "\n"
    "-i  Initializes the configuration database.\n"
    "\n"
    "-f config_file_list\n"
    "            Is a blank-delimited list of configuration files which are used\n"
    "            to initialize the database\n"
    "\n"
    "-t topology_file\n"
    "            Specifies an zFlock Cluster Configuration file.\n"
    "\n"
    "-h hostlist\n"
    "            Is a blank-delimited list of machines.\n"
    "\n"
    "-d keywords\n"
    "            Displays the value set for the specified keywords for the machines set in the\n"
    "            -h option. If no machine is specified, the value of the default\n"
    "            machine is displayed.\n"
    "\n"
    "-N  Specifies do not reconfigure Corvane after the update is made to the database.\n"
    "\n"
    "-c keyword=value\n"
    "            Changes the value of the keyword to the new value provided. The change applies\n"
    "            to machines specified by the -h option. If no machine is specified, the change\n"
    "            applies to the default machine.\n"
    "\n"
    "-s  Stanza mode for database procedure.\n"
    "\n"
    "-a stanza=value[:substanza]\n"
    "            Adds a new stanza or substanza to the database\n"
    "\n"
    "-r stanza=value[:substanza]\n"
    "            Removes a existing stanza or substanza from the database\n"
    "\n"
    "-a -f stanza_file\n"
    "            Add the new stanzas which are contained in the stanza_file to the database\n"
    "\n";

// The options each option cannot follow, as the conflict message names them.
struct Conflict {
  char option;
  const char* others;  // letters
  const char* text;
};
// A row is compared only with options read earlier, so a pair is caught in either order when both
// rows name it, as -c and -d do. For -t followed by -c nothing matches here; choose_mode() refuses
// that line because its mode is 1, not 0.
constexpr Conflict kConflicts[] = {
    {'a', "cidr", "-c, -i, -d, -r"},
    {'c', "difar", "-d, -i, -f, -a, -r"},
    {'d', "cifar", "-c, -i, -f, -a, -r"},
    {'f', "cdr", "-c, -d, -r"},
    {'i', "cdsar", "-c, -d, -s, -a, -r"},
    {'r', "cifda", "-c, -i, -f, -d, -a"},
    {'s', "it", "-i, -t"},
    {'t', "cdsar", "-c, -d, -s, -a, -r"},
};

// A null list counts as empty, so callers need no test of their own.
size_t count(char** list) {
  size_t n = 0;
  while (list && list[n]) ++n;
  return n;
}

}  // namespace

void cvrconfig_short_usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 62, 21, kUsage, kName);
}

void cvrconfig_long_usage() {
  std::string text = std::string(kUsage) + kHelp;
  dprintfx(D_ALWAYS | D_CATALOG, 62, 22, text.c_str(), kName);
}

CvrConfigOptions::~CvrConfigOptions() {
  for (char*** l : {&a_list, &c_list, &d_list, &f_list, &h_list, &r_list, &items}) cvr_config_free(l);
}

int CvrConfigOptions::first_pass(int argc, char** argv) {
  CvGetOpt parser(argc, argv, "?Hv");
  char opt = 0;
  // The first of the three options found decides: -H before -v shows the help. Other letters are
  // left to read_options().
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case '?':
        cvrconfig_short_usage();
        return 1;
      case 'H':
        cvrconfig_long_usage();
        return 0;
      case 'v':
        dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", kName,
                 release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
                 release_info::kBuildOs, CV_PROTOCOL_VERSION);
        return 0;
      default:
        break;
    }
  }
  return kGoOn;
}

int CvrConfigOptions::read_options(int argc, char** argv) {
  // The letters marked ^ are those whose words are kept in a list member; -t keeps a single word.
  CvGetOpt parser(argc, argv, "qiNst:f^h^d^c^a^r^");
  std::string seen;  // the mode options read so far
  char opt = 0;
  while (parser.next(&opt) != -1) {
    // -q and -N are handled before the counting below, so a line with nothing else still ends in
    // the usage message.
    if (opt == 'q') {
      quiet = true;
      continue;
    }
    if (opt == 'N') {
      no_reconfig = true;
      continue;
    }
    if (opt == '@' || !strchr("acdfhirst", opt)) {
      cvrconfig_short_usage();
      return -1;
    }
    // With "-d x -c k=v", seen is "d" when -c arrives; the row for c contains d, so the message
    // names -c and the status is 1. No row lists its own letter, so repeating an option is not a
    // conflict.
    for (const Conflict& c : kConflicts) {
      if (c.option != opt) continue;
      for (const char* o = c.others; *o; ++o) {
        if (seen.find(*o) == std::string::npos) continue;
        std::string option = std::string("-") + opt;
        dprintfx(
            D_ALWAYS | D_CATALOG, 1, 32,
            "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
            kName, option.c_str(), c.text);
        cvrconfig_short_usage();
        return 1;
      }
    }
    seen += opt;
    ++mode_options;
    // The array now belongs to this loop: each path below either frees it or stores it in a member
    // that the destructor frees.
    char** words = parser.list();
    // A list option needs its words (-a may come without: mode 5 checks
    // later, and -a -f takes the file from -f).
    bool needs_words = opt != 'a' && opt != 'i' && opt != 's';
    if (needs_words && count(words) == 0) {
      cvr_config_free(&words);
      cvrconfig_short_usage();
      return -1;
    }
    char*** slot = nullptr;
    switch (opt) {
      case 'a':
        opt_a = true;
        slot = &a_list;
        break;
      case 'c':
        opt_c = true;
        slot = &c_list;
        break;
      case 'd':
        opt_d = true;
        slot = &d_list;
        break;
      case 'f':
        opt_f = true;
        slot = &f_list;
        break;
      case 'h':
        opt_h = true;
        slot = &h_list;
        break;
      case 'r':
        opt_r = true;
        slot = &r_list;
        break;
      case 'i':
        opt_i = true;
        break;
      case 's':
        opt_s = true;
        break;
      case 't':
        opt_t = true;
        // The word is copied because the array is freed below. Index 0 exists, since needs_words
        // has already turned away an empty list.
        topology = words[0];
        break;
    }
    if (slot) {
      // An option given twice keeps its last list.
      cvr_config_free(slot);
      *slot = words;
    } else {
      cvr_config_free(&words);
    }
  }
  if (mode_options == 0) {
    cvrconfig_short_usage();
    return -1;
  }
  return choose_mode();
}

// Runs once all options are in, since the meaning of -a, -c and -d depends on -s, which may stand
// anywhere on the line. For example, -c gives mode 1 alone and mode 3 with -s, and -s -a gives 5,
// or 7 when -f is present.
int CvrConfigOptions::choose_mode() {
  if (opt_s) {
    mode = opt_d ? 4 : opt_c ? 3 : -1;
    if (opt_a) mode = opt_f ? 7 : 5;
    if (opt_r) mode = 6;
  } else {
    mode = opt_i ? 0 : opt_d ? 2 : opt_c ? 1 : -1;
  }
  // Prints the usage and supplies the -1 that the checks below return.
  auto usage = [] {
    cvrconfig_short_usage();
    return -1;
  };
  // These checks need the final mode. The one for mode 5 is where -a without words is refused, as
  // read_options() lets it through for the sake of -a -f.
  if (opt_t && mode != 0) return usage();
  if (mode == 5 && count(a_list) == 0) return usage();
  if (opt_f && mode != 0 && mode != 7) return usage();
  if (opt_h && mode != 1 && mode != 2) return usage();
  if (mode == 1 || mode == 3) {
    // Must come before args() is called below, which returns items for these two modes. A null
    // result means the words could not be regrouped.
    items = strings_convert(c_list, '=');
    if (!items) return usage();
  }
  if (mode == 7 && count(f_list) > 1) {
    dprintfx(D_ALWAYS, "the option %s can only accept one parameter.\n", "-a -f");
    cvrconfig_short_usage();
    return 1;
  }
  // An empty first word, as in -d "", is refused. A null list passes, which is what lets -i run
  // without -f.
  char** a = args();
  if (a && a[0] && a[0][0] == '\0') return usage();
  return kGoOn;
}

// The array stays owned by this object, so callers must not free it or use it after the object is
// gone. The result is null when no mode was chosen or, in mode 0, when -f was not given.
char** CvrConfigOptions::args() const {
  switch (mode) {
    case 0:
    case 7:
      return f_list;
    case 1:
    case 3:
      return items;
    case 2:
    case 4:
      return d_list;
    case 5:
      return a_list;
    case 6:
      return r_list;
    default:
      return nullptr;
  }
}
