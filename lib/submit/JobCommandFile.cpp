/*
 * Turns the text of a job command file into a Job with its Steps, and checks a finished job for
 * consistency. The parser hands "#CORVA keyword = value" lines to handlers from one table, which
 * change a single running Settings; a "#CORVA step" line stores a copy of it, and the Job is built
 * only after the whole text has been accepted. Numbering is separate from parsing, so that a job
 * can be given a new number and host later. Errors come back as text in the caller's string, and
 * parsing stops at the first one.
 */
#include "submit/JobCommandFile.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "net/LocalHost.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/UmaskText.h"
#include "util/Ref.h"
#include "util/Trim.h"

extern char** environ;

namespace {

// Its sizeof counts the closing NUL, which is why the parser uses sizeof minus one, 6 characters,
// as the prefix length.
const char kDirective[] = "#CORVA";

// Selects the parser for a limit's value: a time in seconds, a size in bytes or a plain count.
enum LimitKind { TIME_LIMIT, BYTE_LIMIT, COUNT_LIMIT };

struct LimitKeyword {
  const char* keyword;
  LimitKind kind;
  int resource;  // CvLimit::resource
};

// The position in this table is the limit's index in Settings::limits and the number in
// limit_keyword<N> in the keyword table. Inserting or moving a row without renumbering those
// entries would store a limit under the wrong resource.
const LimitKeyword kLimits[] = {
    {"cpu_limit", TIME_LIMIT, CvLimit::LIMIT_CPU},
    {"data_limit", BYTE_LIMIT, CvLimit::LIMIT_DATA},
    {"core_limit", BYTE_LIMIT, CvLimit::LIMIT_CORE},
    {"file_limit", BYTE_LIMIT, CvLimit::LIMIT_FILE},
    {"stack_limit", BYTE_LIMIT, CvLimit::LIMIT_STACK},
    {"rss_limit", BYTE_LIMIT, CvLimit::LIMIT_RSS},
    {"as_limit", BYTE_LIMIT, CvLimit::LIMIT_AS},
    {"memlock_limit", BYTE_LIMIT, CvLimit::LIMIT_MEMLOCK},
    {"nproc_limit", COUNT_LIMIT, CvLimit::LIMIT_NPROC},
    {"locks_limit", COUNT_LIMIT, CvLimit::LIMIT_LOCKS},
    {"nofile_limit", COUNT_LIMIT, CvLimit::LIMIT_NOFILE},
    {"job_cpu_limit", TIME_LIMIT, CvLimit::LIMIT_TASK_CPU},
    {"wall_clock_limit", TIME_LIMIT, CvLimit::LIMIT_WALL_CLOCK},
    {"ckpt_time_limit", TIME_LIMIT, CvLimit::LIMIT_CKPT_TIME},
};
constexpr int kLimitCount = sizeof kLimits / sizeof kLimits[0];

// A value of -1 means unlimited. The parsers accept only numbers from 0 up, so a given number
// cannot be mistaken for it.
struct Limit {
  int64_t hard = -1;
  int64_t soft = -1;
};

// What the directives of one step say; a new step starts as a copy of the
// one before it.
struct Settings {
  std::string step_name;
  std::string executable;
  std::string arguments;
  std::string input = "/dev/null";
  std::string output = "/dev/null";
  std::string error = "/dev/null";
  std::string initialdir;
  std::string job_class = "No_Class";
  std::string account;
  std::string comment;
  std::string group = "No_Group";
  std::string shell;
  int notification = StepVars::NOTIFY_NEVER;
  std::string notify_user;
  // Name and value pairs in the order they were first set; env_set keeps a name from appearing
  // twice.
  std::vector<std::pair<std::string, std::string>> environment;
  int job_type = Step::SERIAL;
  // Set along with a parallel job_type for "mpich"; it ends up as a flag on the step.
  bool mpich = false;
  int node_min = 1;
  int node_max = 1;
  int tasks_per_node = 1;
  Limit limits[kLimitCount];
  int checkpoint = StepVars::CHECKPOINT_NO;
  std::string ckpt_dir;
  std::string ckpt_file;
  std::string ckpt_execute_dir;
  bool restart = true;
  bool restart_from_ckpt = false;
  bool restart_on_same_nodes = false;
  int hold = StepVars::NO_HOLD;
  std::string requirements;
  std::string preferences;
  // Stays 0 when the file gives no startdate.
  time_t start_date = 0;
  int user_priority = 50;
  // In kilobytes, rounded up.
  int64_t image_size = 0;
  std::string dependency;
  int node_usage = Step::SHARED;
  bool coschedule = false;
  int smt = SMT_AS_IS;
  std::string energy_policy_tag;
  int energy_saving_req = 0;
  int max_perf_decrease_allowed = 0;
  bool adjust_wall_clock_limit = false;
};

struct ParseContext {
  std::string base;  // submit directory
};

using Handler = bool (*)(Settings&, const std::string& value, const ParseContext& ctx, std::string& why);

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_int(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  // Without this an empty text would pass as 0, because strtoll stops at once and *end is the
  // closing NUL.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for a new one.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// One of the words, case ignored; its value through `values`.
bool choose(const std::string& value, const char* const* words, const int* values, int n, int& out,
            std::string& why) {
  // Only the value is lowered, so the words in the callers' tables must be in lower case to match.
  std::string v = lower(value);
  // Collected during the search for use in the message; three words read as "yes, no or interval".
  std::string list;
  for (int i = 0; i < n; ++i) {
    if (v == words[i]) {
      out = values[i];
      return true;
    }
    list += i ? (i + 1 == n ? " or " : ", ") : "";
    list += words[i];
  }
  why = "\"" + value + "\" is not one of " + list;
  return false;
}

bool yes_no(const std::string& value, bool& out, std::string& why) {
  static const char* const words[] = {"yes", "no"};
  static const int values[] = {1, 0};
  int v = 0;
  if (!choose(value, words, values, 2, v, why)) return false;
  out = v != 0;
  return true;
}

// A number with an optional unit (b, kb, mb, gb, tb, pb, eb; k, m, g, t,
// p, e; powers of 1024), the unit of a bare number given by unit_shift.
bool parse_bytes(const std::string& text, int unit_shift, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // At least one digit has to come first, which also rules out signs and leading blanks.
  if (i == 0) return false;
  int64_t n;
  if (!parse_int(text.substr(0, i), 0, INT64_MAX, n)) return false;
  std::string unit = lower(trim(text.substr(i)));
  int shift = unit_shift;
  if (!unit.empty()) {
    static const char* const units = "bkmgtpe";
    // The position in the string gives the power of 1024: b is 0, k is 1, m is 2. For "10mb" the
    // shift is 20 and the result 10485760.
    const char* at = strchr(units, unit[0]);
    if (!at || (unit.size() == 2 && unit[1] != 'b') || unit.size() > 2 || (unit == "bb")) return false;
    shift = static_cast<int>(at - units) * 10;
  }
  // Compares before shifting, so the result cannot overflow. For "8eb" the shift is 60 and
  // INT64_MAX >> 60 is 7, so 8 is refused while "7eb" passes.
  if (shift >= 63 || (n && n > (INT64_MAX >> shift))) return false;
  out = n << shift;
  return true;
}

// Seconds, or [[hours:]minutes:]seconds.
bool parse_time(const std::string& text, int64_t& out) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ':') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part has no colon after it, so it is added here. A trailing colon therefore leaves an
  // empty part, which the loop below refuses.
  parts.push_back(cur);
  if (parts.size() > 3) return false;
  int64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    int64_t v;
    std::string p = trim(parts[i]);
    if (p.empty() || !isdigit(static_cast<unsigned char>(p[0])) || !parse_int(p, 0, INT32_MAX, v))
      return false;
    // Only the leading part may exceed 59: "90:00" is 5400 seconds, but "1:90" is refused.
    if (i > 0 && v > 59) return false;
    // Tests the step below before taking it, so that total * 60 + v stays within 64 bits.
    if (total > (INT64_MAX - v) / 60) return false;
    // Works from the largest unit down. For "1:30:00" the total goes 1, then 60 + 30 = 90, then 90
    // * 60 + 0 = 5400.
    total = total * 60 + v;
  }
  out = total;
  return true;
}

bool parse_limit_value(const std::string& text, LimitKind kind, int64_t& out, std::string& why) {
  std::string v = lower(trim(text));
  // Both words are accepted for all three kinds, before the kind is looked at.
  if (v == "unlimited" || v == "rlim_infinity") {
    out = -1;
    return true;
  }
  bool ok = false;
  switch (kind) {
    case TIME_LIMIT:
      ok = parse_time(v, out);
      // The reason is filled in whether or not the value parsed, here and in the other cases, and
      // cleared after the switch on success.
      why = "\"" + trim(text) + "\" is not a time ([[hours:]minutes:]seconds or unlimited)";
      break;
    case BYTE_LIMIT:
      ok = parse_bytes(v, 0, out);
      why = "\"" + trim(text) +
            "\" is not a size (a number with an optional unit b, kb, mb, gb, tb, or unlimited)";
      break;
    case COUNT_LIMIT:
      ok = parse_int(v, 0, INT64_MAX, out);
      why = "\"" + trim(text) + "\" is not a count (a whole number or unlimited)";
      break;
  }
  if (ok) why.clear();
  return ok;
}

// Reads "hard" or "hard, soft" for the limit at this index of kLimits. The result is built in a
// local Limit and stored only once both parts have passed.
bool limit_handler(int index, Settings& s, const std::string& value, std::string& why) {
  std::string hard_text = value, soft_text;
  size_t comma = value.find(',');
  if (comma != std::string::npos) {
    hard_text = value.substr(0, comma);
    soft_text = value.substr(comma + 1);
    if (soft_text.find(',') != std::string::npos) {
      why = "a limit is \"hard\" or \"hard, soft\"";
      return false;
    }
  }
  Limit l;
  if (!parse_limit_value(hard_text, kLimits[index].kind, l.hard, why)) return false;
  // A single value sets both limits.
  l.soft = l.hard;
  // Tests for the comma and not for an empty soft part, so "10," is refused instead of being read
  // as "10".
  if (comma != std::string::npos && !parse_limit_value(soft_text, kLimits[index].kind, l.soft, why))
    return false;
  // Unlimited is -1 and would compare as the smallest number, so it is handled apart: under a
  // finite hard limit an unlimited soft one is refused, while an unlimited hard limit admits any
  // soft one.
  if (l.hard >= 0 && (l.soft < 0 || l.soft > l.hard)) {
    why = "the soft limit is above the hard limit";
    return false;
  }
  s.limits[index] = l;
  return true;
}

// Handler is a plain function pointer with no room for an index, so the index is fixed at compile
// time, giving one function per row of kLimits.
template <int I>
bool limit_keyword(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return limit_handler(I, s, v, why);
}

// A letter or underscore, then letters, digits and underscores. COPY_ALL passes over variables
// whose names do not fit, while a name written in the file that does not fit is an error.
bool valid_env_name(const std::string& n) {
  if (n.empty() || !(isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char c : n)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// A later setting of a name replaces the value in place, so entries in one environment line
// override those to their left.
void env_set(Settings& s, const std::string& name, const std::string& value) {
  for (auto& e : s.environment)
    if (e.first == name) {
      e.second = value;
      return;
    }
  s.environment.emplace_back(name, value);
}

bool env_keyword(Settings& s, const std::string& value, const ParseContext&, std::string& why) {
  // Works on a copy with an empty environment, so the keyword replaces what the step took over
  // from the one before it, and a bad entry leaves the settings unchanged. The copy is a whole
  // Settings because env_set takes one.
  Settings copy = s;
  copy.environment.clear();
  std::stringstream in(value);
  std::string entry;
  // Entries take effect from left to right: "COPY_ALL; !HOME" copies everything and then drops
  // HOME, while the reverse order would keep it. A value cannot contain a semicolon, since there
  // is no quoting.
  while (std::getline(in, entry, ';')) {
    entry = trim(entry);
    if (entry.empty()) continue;
    if (lower(entry) == "copy_all") {
      for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (!eq) continue;
        std::string name(*e, static_cast<size_t>(eq - *e));
        if (valid_env_name(name)) env_set(copy, name, eq + 1);
      }
    } else if (entry[0] == '$' || entry[0] == '!') {
      std::string name = entry.substr(1);
      if (!valid_env_name(name)) {
        why = "\"" + name + "\" is not a variable name";
        return false;
      }
      if (entry[0] == '$') {
        const char* v = getenv(name.c_str());
        // A variable that is not set in the submitting process is passed over without an error.
        if (v) env_set(copy, name, v);
      } else {
        for (size_t i = 0; i < copy.environment.size(); ++i)
          if (copy.environment[i].first == name) {
            copy.environment.erase(copy.environment.begin() + static_cast<long>(i));
            break;
          }
      }
    } else {
      // The first equals sign separates name and value, so "A=b=c" gives A the value "b=c".
      size_t eq = entry.find('=');
      std::string name = eq == std::string::npos ? entry : trim(entry.substr(0, eq));
      if (eq == std::string::npos || !valid_env_name(name)) {
        why = "\"" + entry + "\" is not NAME=value, $NAME, !NAME or COPY_ALL";
        return false;
      }
      env_set(copy, name, trim(entry.substr(eq + 1)));
    }
  }
  s.environment = copy.environment;
  return true;
}

// Defines a handler that stores the text as it stands and cannot fail. Empty values do not get
// this far, because the parser refuses them first.
#define TEXT_KEYWORD(fn, member)                                                  \
  bool fn(Settings& s, const std::string& v, const ParseContext&, std::string&) { \
    s.member = v;                                                                 \
    return true;                                                                  \
  }
TEXT_KEYWORD(k_step_name, step_name)
TEXT_KEYWORD(k_arguments, arguments)
TEXT_KEYWORD(k_input, input)
TEXT_KEYWORD(k_output, output)
TEXT_KEYWORD(k_error, error)
TEXT_KEYWORD(k_class, job_class)
TEXT_KEYWORD(k_account, account)
TEXT_KEYWORD(k_comment, comment)
TEXT_KEYWORD(k_group, group)
TEXT_KEYWORD(k_shell, shell)
TEXT_KEYWORD(k_notify_user, notify_user)
TEXT_KEYWORD(k_ckpt_dir, ckpt_dir)
TEXT_KEYWORD(k_ckpt_file, ckpt_file)
TEXT_KEYWORD(k_ckpt_execute_dir, ckpt_execute_dir)
TEXT_KEYWORD(k_requirements, requirements)
TEXT_KEYWORD(k_preferences, preferences)
TEXT_KEYWORD(k_dependency, dependency)
TEXT_KEYWORD(k_energy_policy_tag, energy_policy_tag)
#undef TEXT_KEYWORD

bool k_executable(Settings& s, const std::string& v, const ParseContext& c, std::string&) {
  // Relative paths are taken from the submit directory, even when the step has its own initialdir.
  s.executable = JobCommandFile::absolutePath(v, c.base);
  return true;
}

bool k_initialdir(Settings& s, const std::string& v, const ParseContext& c, std::string&) {
  s.initialdir = JobCommandFile::absolutePath(v, c.base);
  return true;
}

bool k_notification(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"always", "error", "start", "never", "complete"};
  static const int n[] = {StepVars::NOTIFY_ALWAYS, StepVars::NOTIFY_ERROR, StepVars::NOTIFY_START,
                          StepVars::NOTIFY_NEVER, StepVars::NOTIFY_COMPLETE};
  return choose(v, w, n, 5, s.notification, why);
}

bool k_job_type(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"serial", "parallel", "mpich"};
  static const int n[] = {0, 1, 2};
  int t;
  if (!choose(v, w, n, 3, t, why)) return false;
  // The words "parallel" and "mpich" both make a parallel step; only the flag tells them apart.
  // Both fields are written on each call, so a step can undo what it took over from the previous
  // one.
  s.job_type = t == 0 ? Step::SERIAL : Step::PARALLEL;
  s.mpich = t == 2;
  return true;
}

bool k_node(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  size_t comma = v.find(',');
  int64_t lo, hi;
  // Without a comma, substr(0, npos) takes the whole text and the maximum equals the minimum: "3"
  // gives 3 and 3, "2, 4" gives 2 and 4, and "4, 2" is refused.
  bool ok = parse_int(trim(v.substr(0, comma)), 1, INT32_MAX, lo);
  hi = lo;
  if (ok && comma != std::string::npos) ok = parse_int(trim(v.substr(comma + 1)), 1, INT32_MAX, hi);
  if (!ok || hi < lo) {
    why = "\"" + v + "\" is not \"count\" or \"min, max\" with 1 <= min <= max";
    return false;
  }
  s.node_min = static_cast<int>(lo);
  s.node_max = static_cast<int>(hi);
  return true;
}

bool k_tasks_per_node(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  int64_t n;
  if (!parse_int(v, 1, INT32_MAX, n)) {
    why = "\"" + v + "\" is not a count of at least 1";
    return false;
  }
  s.tasks_per_node = static_cast<int>(n);
  return true;
}

bool k_checkpoint(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"yes", "no", "interval"};
  static const int n[] = {StepVars::CHECKPOINT_YES, StepVars::CHECKPOINT_NO, StepVars::CHECKPOINT_INTERVAL};
  return choose(v, w, n, 3, s.checkpoint, why);
}

bool k_restart(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return yes_no(v, s.restart, why);
}
bool k_restart_from_ckpt(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return yes_no(v, s.restart_from_ckpt, why);
}
bool k_restart_on_same_nodes(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return yes_no(v, s.restart_on_same_nodes, why);
}
bool k_coschedule(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return yes_no(v, s.coschedule, why);
}

bool k_hold(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"user", "system", "usersys"};
  static const int n[] = {StepVars::USER_HOLD, StepVars::SYSTEM_HOLD, StepVars::USERSYS_HOLD};
  return choose(v, w, n, 3, s.hold, why);
}

bool k_node_usage(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"shared", "not_shared", "slice_not_shared"};
  static const int n[] = {Step::SHARED, Step::NOT_SHARED, Step::SLICE_NOT_SHARED};
  return choose(v, w, n, 3, s.node_usage, why);
}

bool k_smt(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  static const char* const w[] = {"yes", "no", "as_is"};
  static const int n[] = {SMT_ON, SMT_OFF, SMT_AS_IS};
  return choose(v, w, n, 3, s.smt, why);
}

bool k_startdate(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  // Cleared first, so the seconds are 0 when the value ends after the minutes.
  struct tm tm {};
  const char* end = strptime(v.c_str(), "%m/%d/%Y %H:%M", &tm);
  // Seconds are optional; a second call takes them up where the first one stopped. Anything but
  // blanks left over after that is an error.
  if (end && *end == ':') end = strptime(end, ":%S", &tm);
  if (!end || *trim(end).c_str()) {
    why = "\"" + v + "\" is not a date MM/DD/YYYY HH:MM[:SS]";
    return false;
  }
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date; 0 would claim that it does not. The date is taken in the local time zone.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime reports failure as -1.
  if (t == static_cast<time_t>(-1)) {
    why = "\"" + v + "\" is not a date this machine can represent";
    return false;
  }
  s.start_date = t;
  return true;
}

bool k_user_priority(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  int64_t n;
  if (!parse_int(v, 0, 100, n)) {
    why = "\"" + v + "\" is not a priority from 0 to 100";
    return false;
  }
  s.user_priority = static_cast<int>(n);
  return true;
}

// A whole percentage from 0 to 100.
bool percent(const std::string& v, int& out, std::string& why) {
  int64_t n;
  if (!parse_int(v, 0, 100, n)) {
    why = "\"" + v + "\" is not a percentage from 0 to 100";
    return false;
  }
  out = static_cast<int>(n);
  return true;
}

bool k_energy_saving_req(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return percent(v, s.energy_saving_req, why);
}
bool k_max_perf_decrease(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return percent(v, s.max_perf_decrease_allowed, why);
}
bool k_adjust_wall_clock_limit(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  return yes_no(v, s.adjust_wall_clock_limit, why);
}

bool k_image_size(Settings& s, const std::string& v, const ParseContext&, std::string& why) {
  int64_t bytes;
  // The shift of 10 makes a bare number count in kilobytes, unlike the byte limits, where it
  // counts in bytes.
  if (!parse_bytes(lower(v), 10, bytes)) {
    why = "\"" + v + "\" is not a size (a number of kilobytes, or a number with a unit b, kb, mb, gb, tb)";
    return false;
  }
  // Back to kilobytes, rounded up: "1500b" gives 2523 / 1024 = 2.
  s.image_size = (bytes + 1023) / 1024;
  return true;
}

struct Keyword {
  const char* name;
  Handler handler;
};

// The names must be in lower case, because the parser lowers the keyword before looking it up. The
// keyword job_name and the word step are missing here since the parser deals with them itself.
const Keyword kKeywords[] = {
    {"step_name", k_step_name},
    {"executable", k_executable},
    {"arguments", k_arguments},
    {"input", k_input},
    {"output", k_output},
    {"error", k_error},
    {"initialdir", k_initialdir},
    {"class", k_class},
    {"account", k_account},
    {"comment", k_comment},
    {"group", k_group},
    {"shell", k_shell},
    {"notification", k_notification},
    {"notify_user", k_notify_user},
    {"environment", env_keyword},
    {"job_type", k_job_type},
    {"node", k_node},
    {"tasks_per_node", k_tasks_per_node},
    {"cpu_limit", limit_keyword<0>},
    {"data_limit", limit_keyword<1>},
    {"core_limit", limit_keyword<2>},
    {"file_limit", limit_keyword<3>},
    {"stack_limit", limit_keyword<4>},
    {"rss_limit", limit_keyword<5>},
    {"as_limit", limit_keyword<6>},
    {"memlock_limit", limit_keyword<7>},
    {"nproc_limit", limit_keyword<8>},
    {"locks_limit", limit_keyword<9>},
    {"nofile_limit", limit_keyword<10>},
    {"job_cpu_limit", limit_keyword<11>},
    {"wall_clock_limit", limit_keyword<12>},
    {"ckpt_time_limit", limit_keyword<13>},
    {"checkpoint", k_checkpoint},
    {"ckpt_dir", k_ckpt_dir},
    {"ckpt_file", k_ckpt_file},
    {"ckpt_execute_dir", k_ckpt_execute_dir},
    {"restart", k_restart},
    {"restart_from_ckpt", k_restart_from_ckpt},
    {"restart_on_same_nodes", k_restart_on_same_nodes},
    {"hold", k_hold},
    {"requirements", k_requirements},
    {"preferences", k_preferences},
    {"startdate", k_startdate},
    {"user_priority", k_user_priority},
    {"image_size", k_image_size},
    {"dependency", k_dependency},
    {"node_usage", k_node_usage},
    {"coschedule", k_coschedule},
    {"smt", k_smt},
    {"energy_policy_tag", k_energy_policy_tag},
    {"energy_saving_req", k_energy_saving_req},
    {"max_perf_decrease_allowed", k_max_perf_decrease},
    {"adjust_wall_clock_limit", k_adjust_wall_clock_limit},
};

const Keyword* find_keyword(const std::string& name) {
  for (const Keyword& k : kKeywords)
    if (name == k.name) return &k;
  return nullptr;
}

std::string at_line(const std::string& file, int line, const std::string& why) {
  return file + ", line " + std::to_string(line) + ": " + why;
}

// The index of path in the job's executable list, appended when new.
int executable_index(std::vector<std::string>& list, const std::string& path) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == path) return static_cast<int>(i);
  list.push_back(path);
  return static_cast<int>(list.size() - 1);
}

Task* make_task(Task::task_type type, int count, const std::string& exe, const Settings& s, int index) {
  auto* t = new Task;
  t->taskType(type);
  t->numTasks(count);
  TaskVars& tv = t->taskVars();
  tv.executable(exe.c_str());
  tv.execArgs(s.arguments.c_str());
  size_t slash = exe.rfind('/');
  // The directory part of the path: "/bin/x" gives "/bin", and "/x" gives "/" because a slash at
  // position 0 still keeps one character.
  tv.execPath(slash == std::string::npos ? "" : exe.substr(0, slash ? slash : 1).c_str());
  struct stat st;
  // An executable that cannot be found is no error here; its size is recorded as 0.
  tv.execSize(stat(exe.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0);
  tv.executableIndex(index);
  return t;
}

// Copies one step's settings into a new Step with a single Node. The owner may be null and is used
// only to fill in a shell and a notify user the file did not give.
Step* make_step(const Settings& s, int number, const std::string& exe, int exe_index, const Credential* owner,
                mode_t mask) {
  Step* st = Step::createNew();
  st->number(number);
  // A step without a name is called by its number, counted from 0.
  st->name(s.step_name.empty() ? string(number) : string(s.step_name.c_str()));
  st->mode(static_cast<Step::parallel_mode>(s.job_type));
  st->sharingType(static_cast<Step::sharing_type>(s.node_usage));
  st->_dependency = s.dependency.c_str();
  st->_umask = umask_text::format(mask);
  st->_power_policy_tag = s.energy_policy_tag.c_str();
  st->_energy_saving_req = s.energy_saving_req;
  st->_max_perf_decrease = s.max_perf_decrease_allowed;

  StepVars& v = st->getStepVars();
  v.account = s.account.c_str();
  v._checkpoint = s.checkpoint;
  v.ckpt_dir = s.ckpt_dir.c_str();
  v.ckpt_file = s.ckpt_file.c_str();
  v.ckpt_execute_dir = s.ckpt_execute_dir.c_str();
  v.ckpt_execute_dir_source = s.ckpt_execute_dir.empty() ? StepVars::NOT_SET : StepVars::FROM_JOB;
  v.job_class = s.job_class.c_str();
  v.comment = s.comment.c_str();
  Vector<string> env(0, 5);
  // The pairs become "NAME=value" strings.
  for (const auto& e : s.environment) env.insert(string((e.first + "=" + e.second).c_str()));
  v.env_ref.index(-1);
  v.env_ref.variables(env);
  v.error_file = s.error.c_str();
  v.image_size = s.image_size;
  v.initial_dir = s.initialdir.c_str();
  v.shell = s.shell.empty() && owner ? owner->shell() : string(s.shell.c_str());
  v.group = s.group.c_str();
  v._hold = s.hold;
  v.input_file = s.input.c_str();
  v._notification = s.notification;
  v.notify_user = s.notify_user.empty() && owner ? owner->userName() : string(s.notify_user.c_str());
  v.output_file = s.output.c_str();
  v.start_date = s.start_date;
  v.user_priority = s.user_priority;
  v.energy_policy_tag = s.energy_policy_tag.c_str();
  v.energy_saving_req = s.energy_saving_req;
  v.max_perf_decrease_allowed = s.max_perf_decrease_allowed;
  v.adjust_wck_limit = s.adjust_wall_clock_limit ? 1 : 0;
  v._smt_required = s.smt;
  // Sets or clears the bit in either case, so the outcome does not depend on the flags a new step
  // starts with.
  auto flag = [&v](bool on, int bit) {
    if (on)
      v.setFlag(bit);
    else
      v.clearFlag(bit);
  };
  flag(s.restart, STEPVARS_FLAG_RESTART);
  flag(s.restart_from_ckpt, STEPVARS_FLAG_RESTART_FROM_CKPT);
  flag(s.restart_on_same_nodes, STEPVARS_FLAG_RESTART_ON_SAME_NODES);
  flag(s.coschedule, STEPVARS_FLAG_COSCHEDULE);
  flag(s.mpich, STEPVARS_FLAG_MPICHJOB);
  for (int i = 0; i < kLimitCount; ++i) {
    const Limit& l = s.limits[i];
    // A limit the file leaves unlimited stays the step's shared default.
    if (l.hard == -1 && l.soft == -1) continue;
    switch (kLimits[i].resource) {
      case CvLimit::LIMIT_TASK_CPU:
        v.writeStepCpuLimit().set(l.hard, l.soft);
        break;
      case CvLimit::LIMIT_WALL_CLOCK:
        // The original limit is written along with the current one, so both start out equal.
        v.writeWallClockLimit().set(l.hard, l.soft);
        v.writeOrigWallClockLimit().set(l.hard, l.soft);
        break;
      case CvLimit::LIMIT_CKPT_TIME:
        v.writeCkptTimeLimit().set(l.hard, l.soft);
        break;
      default:
        // Resources without a limit object of their own here go through the process limits, and
        // one for which no pointer comes back is left out.
        if (ProcessLimit* p = v.writeProcessLimit(static_cast<CvLimit::resource>(kLimits[i].resource)))
          p->set(l.hard, l.soft);
        break;
    }
  }

  auto* node = new Node;
  // The node count is a range on a single Node object, not one object per node: "node = 2, 4"
  // gives one Node with 2 and 4.
  node->minInstances(s.node_min);
  node->maxInstances(s.node_max);
  node->requirements(s.requirements.c_str());
  node->preferences(s.preferences.c_str());
  // A step gets one master task whatever its type; a parallel step adds a second task with
  // tasks_per_node instances of the same executable.
  node->addTask(make_task(Task::MASTER, 1, exe, s, exe_index));
  if (s.job_type == Step::PARALLEL)
    node->addTask(make_task(Task::PARALLEL, s.tasks_per_node, exe, s, exe_index));
  st->addNode(node);
  return st;
}

}  // namespace

// Joins the path to the base, or to the current directory when the base is empty. An empty path
// gives the directory itself, which is how the parser finds the current one. Nothing is
// normalized: "." and ".." stay in the result.
std::string JobCommandFile::absolutePath(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  std::string dir = base;
  if (dir.empty()) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) dir = buf;
  }
  if (path.empty()) return dir;
  // Adds a slash only where one is missing, so "/home/u" and "/home/u/" both give "/home/u/a" for
  // "a".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + path;
}

// Returns a new job, or null with the reason in error. An empty owner is allowed, in which case
// the job gets no credential.
Job* JobCommandFile::parse(const std::string& text, const std::string& file, const Options& options,
                           Credential* owner, std::string& error) {
  error.clear();
  ParseContext ctx{options.submit_cwd};
  if (ctx.base.empty()) ctx.base = absolutePath("", "");
  // A step without an executable runs the command file itself, unless the options name another
  // file.
  std::string default_exe = options.executable_name.empty() ? absolutePath(file, ctx.base)
                                                            : absolutePath(options.executable_name, ctx.base);
  if (text.size() > kMaxFileBytes) {
    error = file + ": the file is longer than " + std::to_string(kMaxFileBytes) + " bytes";
    return nullptr;
  }
  // Values are later passed on through c_str(), which would cut them off at a NUL without notice.
  if (text.find('\0') != std::string::npos) {
    error = file + ": the file holds a NUL byte; a job command file is a text file";
    return nullptr;
  }

  // Carried through the whole file and not reset at a step, which is how a step takes over the
  // settings of the one before it.
  Settings cur;
  cur.initialdir = ctx.base;
  std::map<std::string, int> given;  // keywords of the current step: line
  std::string job_name;
  int job_name_line = 0;
  std::vector<std::pair<Settings, int>> steps;  // with the line of "step"
  int last_directive = 0;

  std::stringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string t = trim(raw);
    if (t.compare(0, sizeof kDirective - 1, kDirective) != 0) continue;
    // A line shorter than the prefix also fails the comparison above, so this substr starts within
    // the text.
    std::string rest = t.substr(sizeof kDirective - 1);
    // "#CORVAX" is an ordinary comment; a directive is "#CORVA" alone or
    // followed by a blank.
    if (!rest.empty() && !isspace(static_cast<unsigned char>(rest[0]))) continue;
    rest = trim(rest);
    // Noted before the keyword is looked at, so step and job_name lines count as well.
    last_directive = line;
    if (rest.empty()) {
      error = at_line(file, line, "a #CORVA line with no keyword");
      return nullptr;
    }
    if (lower(rest) == "step") {
      // Checked at the step line because job_type, node and tasks_per_node may come in any order.
      // The upper bound decides: a serial step with "node = 1, 4" is refused. Values taken over
      // from an earlier step count too.
      if (cur.job_type == Step::SERIAL && (cur.node_max > 1 || cur.tasks_per_node > 1)) {
        error = at_line(file, line,
                        "step " + std::to_string(steps.size()) +
                            " is serial but asks for more than one node or task; set job_type = parallel");
        return nullptr;
      }
      steps.emplace_back(cur, line);
      // These two are not passed on: a repeated name would be rejected by verify, and a dependency
      // belongs to one step alone. Forgetting the given keywords lets the next step set them
      // again.
      cur.step_name.clear();
      cur.dependency.clear();
      given.clear();
      continue;
    }
    // Splits at the first equals sign, so the value may contain more of them, as in "environment =
    // A=1".
    size_t eq = rest.find('=');
    if (eq == std::string::npos) {
      error = at_line(file, line, "\"" + rest + "\" is neither \"step\" nor \"keyword = value\"");
      return nullptr;
    }
    std::string key = lower(trim(rest.substr(0, eq)));
    std::string value = trim(rest.substr(eq + 1));
    if (key.empty()) {
      error = at_line(file, line, "a #CORVA line with no keyword before \"=\"");
      return nullptr;
    }
    // Belongs to the job and not to a step, so it is kept out of Settings and may appear once in
    // the file, not once per step.
    if (key == "job_name") {
      if (job_name_line) {
        error = at_line(file, line,
                        "job_name is given twice (first on line " + std::to_string(job_name_line) + ")");
        return nullptr;
      }
      if (value.empty()) {
        error = at_line(file, line, "keyword \"job_name\" has no value");
        return nullptr;
      }
      job_name = value;
      job_name_line = line;
      continue;
    }
    const Keyword* k = find_keyword(key);
    if (!k) {
      error = at_line(file, line, "unknown keyword \"" + key + "\"");
      return nullptr;
    }
    auto seen = given.find(key);
    if (seen != given.end()) {
      error = at_line(file, line,
                      "keyword \"" + key + "\" is given twice in one step (first on line " +
                          std::to_string(seen->second) + ")");
      return nullptr;
    }
    if (value.empty()) {
      error = at_line(file, line, "keyword \"" + key + "\" has no value");
      return nullptr;
    }
    std::string why;
    if (!k->handler(cur, value, ctx, why)) {
      error = at_line(file, line, key + ": " + why);
      return nullptr;
    }
    given[key] = line;
  }

  if (steps.empty()) {
    error = file + ": no \"#CORVA step\" line: a job command file describes at least one step";
    return nullptr;
  }
  // A step line sets last_directive to its own number, so the two are equal when nothing follows
  // it. Any later directive, even job_name, is refused here instead of being silently ignored.
  if (last_directive > steps.back().second) {
    error =
        at_line(file, last_directive,
                "keywords after the last \"#CORVA step\" belong to no step; end them with \"#CORVA step\"");
    return nullptr;
  }

  // The caller gets the job with one reference.
  Ref<Job> job(Job::createNew(), __PRETTY_FUNCTION__);
  job->name(job_name.c_str());
  job->submitHost(options.submit_host.empty() ? local_host_name() : string(options.submit_host.c_str()));
  job->queueDate(time(nullptr));
  job->stepType(Job::BATCH);
  job->schedulerId(Job::kBuiltInSchedulerId);
  if (owner) job->credential(owner);

  // umask can only be read by setting it, so the old mask is put back at once. It is read a single
  // time and recorded on all the steps.
  mode_t mask = umask(0);
  umask(mask);
  std::vector<std::string> exes;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Settings& s = steps[i].first;
    std::string exe = s.executable.empty() ? default_exe : s.executable;
    // Steps running the same file share one entry: for a, a and b the list is a, b and the indexes
    // are 0, 0 and 1.
    int index = executable_index(exes, exe);
    job->addStep(make_step(s, static_cast<int>(i), exe, index, owner, mask));
  }
  Vector<string> list(0, 5);
  for (const std::string& e : exes) list.insert(string(e.c_str()));
  job->executables(list);
  // Comes after the steps have been added, because it also makes the id of each step it finds in
  // the job.
  assignId(job.get(),
           options.schedd_host.empty() ? std::string(local_host_name().c_str()) : options.schedd_host,
           options.number);
  if (job_name.empty()) job->name(job->id());
  return job.release();
}

Job* JobCommandFile::parseFile(const std::string& path, const Options& options, Credential* owner,
                               std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open the job command file: " + strerror(errno);
    return nullptr;
  }
  std::string text;
  char buf[65536];
  // At the end of the file a short read sets the stream to failed but still delivers bytes; the
  // test of gcount takes in that last piece.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Stops reading once the limit is passed, so a huge file does not fill memory. The parser then
    // reports the excess length.
    if (text.size() > kMaxFileBytes) break;
  }
  // Reaching the end sets only the eof and fail bits; the bad bit means a real read error.
  if (in.bad()) {
    error = path + ": cannot read the job command file: " + strerror(errno);
    return nullptr;
  }
  return parse(text, path, options, owner, error);
}

void JobCommandFile::assignId(Job* job, const std::string& host, int number) {
  // Must be found out before the id changes, since afterwards an automatic name no longer equals
  // the id. A job "h.7" renumbered to 12 is then named "h.12", while a name chosen in the file
  // stays.
  bool named_by_id = job->name().empty() || job->name() == job->id();
  job->number(number);
  job->scheddHost(host.c_str());
  job->id((host + "." + std::to_string(number)).c_str());
  job->queueKey(number);
  if (named_by_id) job->name(job->id());
  Job::cursor_t c = nullptr;
  // The step ids are made last, when the job already has its new number, host and id.
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) s->createId();
}

// Returns 0 when the job is consistent, or 1 with the first problem in error. It works on the job
// alone, so it does not need the text the job came from.
int JobCommandFile::verify(Job* job, const std::string& file, std::string& error) {
  error.clear();
  if (!job) {
    error = file + ": no job";
    return 1;
  }
  int count = job->steps().size();
  if (count == 0) {
    error = file + ": the job has no step";
    return 1;
  }
  // Grows as the steps are walked, so at any moment it holds the names of the earlier steps only.
  std::set<std::string> names;
  Job::cursor_t c = nullptr;
  int i = 0;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c), ++i) {
    std::string label = file + ", step " + std::to_string(i) + " (\"" + s->name().c_str() + "\")";
    if (s->nodeCount() < 1 || !s->masterTask()) {
      error = label + ": the step has no node with a master task";
      return 1;
    }
    // The task keeps both the path and its index in the job's list; the range is tested first, and
    // then the two must agree.
    int index = s->masterTask()->taskVars().executableIndex();
    if (index < 0 || index >= job->executables().size() ||
        const_cast<Vector<string>&>(job->executables())[index] != s->masterTask()->taskVars().executable()) {
      error = label + ": the step's executable is not in the job's executable list";
      return 1;
    }
    if (s->stepVars().initialDir().empty() || s->stepVars().initialDir()[0] != '/') {
      error = label + ": the initial directory is not an absolute path";
      return 1;
    }
    std::string dep = s->_dependency.c_str();
    if (!dep.empty()) {
      // Every name in the expression must be an earlier step's.
      std::string word;
      // Empty words arise between neighbouring separators. Words starting with a digit are taken
      // as numbers and "cc" as part of the syntax, so neither is looked up as a step name.
      auto check = [&](const std::string& w) -> bool {
        if (w.empty() || isdigit(static_cast<unsigned char>(w[0])) || lower(w) == "cc") return true;
        if (!names.count(w)) {
          error = label + ": the dependency names \"" + w + "\", which is no earlier step";
          return false;
        }
        return true;
      };
      for (char ch : dep) {
        // Dots and hyphens belong to a word, so "a-b" is one name. In "(prep == 0)" the words
        // tested are "prep", "0" and some empty ones, and only "prep" is looked up.
        if (isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '-') {
          word += ch;
        } else {
          if (!check(word)) return 1;
          word.clear();
        }
      }
      // The loop tests a word when a separator follows, so one that ends the expression is tested
      // here.
      if (!check(word)) return 1;
    }
    // Added only after the dependency check, so a step that depends on itself is refused there.
    if (!names.insert(s->name().c_str()).second) {
      error = label + ": another step has the same name";
      return 1;
    }
  }
  return 0;
}
