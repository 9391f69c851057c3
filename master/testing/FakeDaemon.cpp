// A stand-in for a daemon the master starts, for the master's system tests.
// It appends to "<communication directory>/<argv[0]>.fake" one line with its
// pid and argument vector ("start <pid> <argv...>") and one line per signal
// it gets ("signal <pid> <number>"). SIGTERM ends it with status 0.
//
// The start line is written only once the stand-in takes its signals: a
// signal sent after that line is seen is logged and never kills it. Before
// that line a SIGHUP ends it as it ends any program that has not set itself
// up yet. Signals are taken one at a time, so two that arrive together (a
// reread's SIGHUP and a shutdown's SIGTERM) are both logged; only a second
// signal of a number already waiting is merged with it, as the kernel does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
int g_fd = -1;

void log_line(const std::string& text) {
  std::string line = text + "\n";
  if (g_fd >= 0 && write(g_fd, line.data(), line.size()) < 0) {
  }
}
}  // namespace

int main(int argc, char** argv) {
  // Blocked before anything else: from here on every signal of the set
  // waits for sigwaitinfo below instead of taking its default action.
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGTERM, SIGHUP, SIGUSR2, SIGINT}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);

  std::string comm = "/tmp";
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "-c")) comm = argv[i + 1];
  const char* base = strrchr(argv[0], '/');
  std::string path = comm + "/" + (base ? base + 1 : argv[0]) + ".fake";
  g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string start = "start " + std::to_string(getpid());
  for (int i = 0; i < argc; ++i) start += std::string(" ") + argv[i];
  log_line(start);
  for (;;) {
    int s = sigwaitinfo(&mask, nullptr);
    if (s < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    log_line("signal " + std::to_string(getpid()) + " " + std::to_string(s));
    if (s == SIGTERM) return 0;
  }
}
