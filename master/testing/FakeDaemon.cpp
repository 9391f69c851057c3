// A stand-in for a daemon the master starts, for the master's system tests.
// It appends to "<communication directory>/<argv[0]>.fake" one line with its
// pid and argument vector ("start <pid> <argv...>") and one line per signal
// it gets ("signal <pid> <number>"). SIGTERM ends it with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
volatile sig_atomic_t g_sig = 0;
int g_fd = -1;

void on_signal(int sig) {
  g_sig = sig;
}

void log_line(const std::string& text) {
  std::string line = text + "\n";
  if (g_fd >= 0 && write(g_fd, line.data(), line.size()) < 0) {
  }
}
}  // namespace

int main(int argc, char** argv) {
  std::string comm = "/tmp";
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "-c")) comm = argv[i + 1];
  const char* base = strrchr(argv[0], '/');
  std::string path = comm + "/" + (base ? base + 1 : argv[0]) + ".fake";
  g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string start = "start " + std::to_string(getpid());
  for (int i = 0; i < argc; ++i) start += std::string(" ") + argv[i];
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigset_t mask, old;
  sigemptyset(&mask);
  for (int s : {SIGTERM, SIGHUP, SIGUSR2, SIGINT}) {
    sigaction(s, &sa, nullptr);
    sigaddset(&mask, s);
  }
  // Signals are taken only inside sigsuspend, so none is missed.
  sigprocmask(SIG_BLOCK, &mask, &old);
  log_line(start);
  for (;;) {
    sigsuspend(&old);
    int s = g_sig;
    g_sig = 0;
    if (!s) continue;
    log_line("signal " + std::to_string(getpid()) + " " + std::to_string(s));
    if (s == SIGTERM) return 0;
  }
}
