// Test helper for programs that a daemon starts: puts the calling thread in a
// daemon's signal state (SIGPIPE ignored, SIGUSR2 blocked) while it lives, and
// reads a started shell's own signal state back from what kRecordSignals
// wrote.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

class DaemonSignals {
 public:
  DaemonSignals() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~DaemonSignals() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  DaemonSignals(const DaemonSignals&) = delete;
  DaemonSignals& operator=(const DaemonSignals&) = delete;

 private:
  struct sigaction old_pipe_;
  sigset_t old_mask_;
};

// A shell command line that writes the SigBlk and SigIgn lines of the shell
// as it was started: exec keeps the mask and the ignored signals, whereas the
// shell itself blocks signals for a while around every child it waits for.
// It ends the script.
inline constexpr char kRecordSignals[] = "exec grep -E '^Sig(Blk|Ign):' /proc/self/status";

// Whether sig is set in the field ("SigBlk" or "SigIgn") of recorded text;
// -1 when the field is missing.
inline int recorded_signal(const std::string& text, const std::string& field, int sig) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    unsigned long long mask = strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    return (mask >> (sig - 1)) & 1 ? 1 : 0;
  }
  return -1;
}
