#include "JobControlArgs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct OrderWord {
  const char* word;
  JobOrder order;
};
const OrderWord kOrders[] = {
    {"cancel", JobOrder::Cancel}, {"hold", JobOrder::Hold},     {"release", JobOrder::Release},
    {"prio", JobOrder::Priority}, {"modify", JobOrder::Modify}, {"preempt", JobOrder::Preempt},
    {"resume", JobOrder::Resume}, {"idle", JobOrder::Idle},
};

bool whole_number(const char* text, long long lo, long long hi, long long& v) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  v = strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && v >= lo && v <= hi;
}

bool digits(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An id is one word of printable characters; the daemon parses the rest.
bool plausible_id(const char* id) {
  if (!*id) return false;
  for (const char* p = id; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f) return false;
  return true;
}

// The value of option argv[i] ("-w 10" or "-w10"); null when it is missing.
const char* option_value(int argc, char** argv, int& i) {
  if (argv[i][2]) return argv[i] + 2;
  if (i + 1 >= argc) return nullptr;
  return argv[++i];
}

}  // namespace

const char* jobOrderName(JobOrder order) {
  for (const OrderWord& w : kOrders)
    if (w.order == order) return w.word;
  return "?";
}

bool goesToCentralManager(JobOrder order) {
  return order == JobOrder::Release || order == JobOrder::Priority || order == JobOrder::Modify;
}

bool goesToCentralManager(const JobControlArgs& args) {
  return args.by_user || goesToCentralManager(args.order);
}

const char* jobControlUsage() {
  return "Usage: cvjobctl cancel [-H host] id...\n"
         "       cvjobctl cancel -u user...\n"
         "       cvjobctl hold [-s] [-H host] id...\n"
         "       cvjobctl release id...\n"
         "       cvjobctl prio value id...\n"
         "       cvjobctl modify [-w [[hh:]mm:]ss] [-W minutes] [-s] [-c class] id...\n"
         "       cvjobctl preempt [-H host] id...\n"
         "       cvjobctl resume [-H host] id...\n"
         "       cvjobctl idle [-H host] id...\n"
         "An id is a job id (host.number) or a step id (host.number.step).\n";
}

bool parseWallClock(const std::string& text, int64_t& seconds) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return false;
  int64_t total = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (!digits(parts[k])) return false;
    int64_t v = strtoll(parts[k].c_str(), nullptr, 10);
    if (k > 0 && v >= 60) return false;
    total = total * 60 + v;
    if (total > INT_MAX) return false;
  }
  seconds = total;
  return true;
}

bool parseJobControlArgs(int argc, char** argv, JobControlArgs& out, std::string& why) {
  out = JobControlArgs();
  if (argc < 2) {
    why = "no order given";
    return false;
  }
  const char* word = argv[1];
  if (!strcmp(word, "-?") || !strcmp(word, "help")) {
    out.help = true;
    return true;
  }
  bool known = false;
  for (const OrderWord& w : kOrders)
    if (!strcmp(word, w.word)) {
      out.order = w.order;
      known = true;
    }
  if (!known) {
    why = std::string("unknown order \"") + word + "\"";
    return false;
  }
  const JobOrder o = out.order;
  int i = 2;
  if (o == JobOrder::Priority) {
    long long v = 0;
    if (i >= argc || !whole_number(argv[i], INT_MIN, INT_MAX, v)) {
      why = i >= argc ? "prio needs a priority value"
                      : std::string("the priority \"") + argv[i] + "\" is not a whole number";
      return false;
    }
    out.priority = static_cast<int>(v);
    ++i;
  }
  bool ids_begun = false;  // after "--" every word is an id
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (!ids_begun && !strcmp(a, "--")) {
      ids_begun = true;
      continue;
    }
    if (ids_begun || a[0] != '-' || !a[1]) {
      if (!plausible_id(a)) {
        why = std::string("\"") + a + "\" is not a job or step id";
        return false;
      }
      out.ids.push_back(a);
      continue;
    }
    char opt = a[1];
    bool takes_value = opt == 'H' || opt == 'w' || opt == 'W' || opt == 'c';
    if (!takes_value && a[2]) {
      why = std::string("unknown option ") + a + " for " + word;
      return false;
    }
    bool host_order = !goesToCentralManager(o);
    bool ok = (opt == 'H' && host_order) || (opt == 'u' && o == JobOrder::Cancel) ||
              (opt == 's' && (o == JobOrder::Hold || o == JobOrder::Modify)) ||
              ((opt == 'w' || opt == 'W' || opt == 'c') && o == JobOrder::Modify);
    if (!ok) {
      why = std::string("unknown option -") + opt + " for " + word;
      return false;
    }
    const char* v = nullptr;
    if (takes_value && !(v = option_value(argc, argv, i))) {
      why = std::string("option -") + opt + " needs a value";
      return false;
    }
    switch (opt) {
      case 'u':
        out.by_user = true;
        break;
      case 'H':
        if (!*v) {
          why = "option -H needs a host name";
          return false;
        }
        out.host = v;
        break;
      case 's':
        if (o == JobOrder::Hold)
          out.system_hold = true;
        else
          out.soft_too = true;
        break;
      case 'w':
        if (!parseWallClock(v, out.wall_clock_seconds)) {
          why = std::string("the wall-clock limit \"") + v + "\" is not [[hh:]mm:]ss";
          return false;
        }
        out.set_wall_clock = true;
        break;
      case 'W': {
        long long m = 0;
        if (!whole_number(v, 1, INT_MAX / 60, m)) {
          why = std::string("the wall-clock extension \"") + v + "\" is not a positive number of minutes";
          return false;
        }
        out.add_wall_clock = true;
        out.wall_clock_minutes = m;
        break;
      }
      case 'c':
        if (!plausible_id(v)) {
          why = std::string("the class name \"") + v + "\" is not one word";
          return false;
        }
        out.job_class = v;
        break;
    }
  }
  if (o == JobOrder::Modify) {
    if (out.set_wall_clock && out.add_wall_clock) {
      why = "modify takes -w or -W, not both";
      return false;
    }
    if (!out.set_wall_clock && !out.add_wall_clock && out.job_class.empty()) {
      why = "modify needs -w, -W or -c";
      return false;
    }
    if (out.soft_too && !out.set_wall_clock && !out.add_wall_clock) {
      why = "modify -s needs -w or -W";
      return false;
    }
  }
  if (out.by_user && !out.host.empty()) {
    why = "cancel takes -u or -H, not both";
    return false;
  }
  if (out.ids.empty()) {
    why = std::string(word) +
          (out.by_user ? " -u needs at least one user name" : " needs at least one job or step id");
    return false;
  }
  return true;
}
