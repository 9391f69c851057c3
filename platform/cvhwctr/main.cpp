// cvhwctr: the hardware-counter program for the tests, in the place of the
// node's counter tool (CV_HWCOUNTER_PROGRAM).
//
//   cvhwctr -g <group> -c <cpus> -o <file> <program> [<argument>...]
//
// Runs the program with its arguments (no shell), waits for it, then
// writes the counter file: one line per counter,
//   <NAME> STAT | <register> | <value> | <value> | <value> | <value> |
// for INSTR_RETIRED_ANY, CPU_CLK_UNHALTED_CORE, UNC_QMC_NORMAL_READS_ANY
// and UNC_QMC_WRITES_FULL_ANY. A counter's value is the text of the
// environment variable CV_HWCTR_<NAME> when that is set (an empty one
// leaves the counter's line out), else a fixed default. The file is
// written whole under another name and renamed, so that a reader never
// sees half of it. The exit status is the program's (128 + the signal
// that ended it); 127 when it cannot be run or its end cannot be
// collected (no file is written then), 2 for a bad command line.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Counter {
  const char* name;
  const char* reg;
  const char* fallback;
};
constexpr Counter kCounters[] = {
    {"INSTR_RETIRED_ANY", "FIXC0", "1.0e9"},
    {"CPU_CLK_UNHALTED_CORE", "FIXC1", "2.0e9"},
    {"UNC_QMC_NORMAL_READS_ANY", "UPMC0", "1.5625e8"},
    {"UNC_QMC_WRITES_FULL_ANY", "UPMC1", "0"},
};

bool write_counters(const std::string& path) {
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << "Group MEM\n";
    for (const Counter& c : kCounters) {
      std::string var = std::string("CV_HWCTR_") + c.name;
      const char* v = getenv(var.c_str());
      std::string value = v ? v : c.fallback;
      if (v && !*v) continue;
      out << c.name << " STAT | " << c.reg << " | " << value << " | " << value << " | " << value << " | "
          << value << " |\n";
    }
    if (!out.flush()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) break;
    if (strcmp(argv[i], "-o") == 0) file = argv[i + 1];
  }
  if (file.empty() || i >= argc) {
    fprintf(stderr, "usage: cvhwctr -g <group> -c <cpus> -o <file> <program> [<argument>...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("cvhwctr: fork");
    return 127;
  }
  if (pid == 0) {
    execv(argv[i], argv + i);
    perror("cvhwctr: exec");
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    // Anything but an interruption (SIGCHLD ignored by whoever started us,
    // the child reaped elsewhere) will not go away by asking again.
    if (errno != EINTR) {
      perror("cvhwctr: waitpid");
      return 127;
    }
  }
  if (!write_counters(file)) fprintf(stderr, "cvhwctr: cannot write %s\n", file.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
