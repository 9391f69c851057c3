/*
 * Runs a configured shell command with a time limit and turns its first output line into a number.
 * run() builds the child's environment and options, keeps the first line and maps each way the
 * child can end to 0 or -1. frequency() is a separate step that parses such a line, so a caller
 * needs both to get a value.
 */
#include "EnergyFrequencyProgram.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "thread/BoundedChild.h"
#include "util/Debug.h"

extern char** environ;

namespace {
constexpr char kTagVariable[] = "CVENERGYTAGINFO";

// The daemon's environment with CVENERGYTAGINFO=tag in place of any
// CVENERGYTAGINFO it has.
std::vector<std::string> program_environment(const string& tag) {
  std::vector<std::string> env;
  const size_t n = strlen(kTagVariable);
  // The '=' test keeps variables that merely begin with the name: for CVENERGYTAGINFO2=x the first
  // 15 characters match, but the next one is '2', so it stays. A match of n characters also
  // guarantees that index n is within the string.
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, kTagVariable, n) != 0 || (*e)[n] != '=') env.emplace_back(*e);
  env.push_back(std::string(kTagVariable) + "=" + tag.c_str());
  return env;
}
}  // namespace

int EnergyFrequencyProgram::run(const string& command, const string& tag, string& line) {
  // Cleared first, so that no early return leaves the caller's old text in line.
  line = string();
  if (command.empty()) return -1;
  BoundedChild::Options o;
  o.argv = {"/bin/sh", "-c", command.c_str()};
  o.env = program_environment(tag);
  o.capture = BoundedChild::Capture::kStdout;
  o.output_cap = kMaxLine;
  o.time_limit = std::chrono::seconds(kTimeLimitSeconds);
  BoundedChild::Result r = BoundedChild::run(o);
  // Without a newline find() gives npos and substr() takes the whole output. Going through c_str()
  // also ends the line at the first NUL byte.
  line = string(r.output.substr(0, r.output.find('\n')).c_str());
  switch (r.outcome) {
    case BoundedChild::Outcome::kSpawnFailed:
      dprintfx(D_ALWAYS, "EnergyFrequencyProgram: cannot run %s: %s\n", command.c_str(), strerror(r.error));
      return -1;
    case BoundedChild::Outcome::kKilled:
      dprintfx(D_ALWAYS, "EnergyFrequencyProgram: %s did not end in time and was killed.\n", command.c_str());
      return -1;
    case BoundedChild::Outcome::kWaitFailed:
      dprintfx(D_ALWAYS, "EnergyFrequencyProgram: cannot learn how %s ended: %s\n", command.c_str(),
               strerror(r.error));
      return -1;
    case BoundedChild::Outcome::kEnded:
      break;
  }
  // It ended, but something it started still held its output open.
  if (!r.complete) {
    dprintfx(D_ALWAYS, "EnergyFrequencyProgram: the output of %s did not end in time.\n", command.c_str());
    return -1;
  }
  return 0;
}

int EnergyFrequencyProgram::frequency(const string& line) {
  const char* p = line.c_str();
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  // Text after the number is ignored: "2400 MHz" gives 2400. "abc" leaves end at p and gives 0.
  // errno catches values too large for long, and the INT_MAX test catches those that fit long but
  // not int, such as 3000000000 on a 64-bit system.
  if (end == p || errno != 0 || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}
