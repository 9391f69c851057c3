// ScheddBenchDaemon is the running scheduling daemon the benchmarks drive: a
// private MUNGE daemon, the central and resource managers played in this
// process on loopback, a configuration in a temporary directory (the
// housekeeping interval given, a spool, a log, a one-line job command file
// job.cmd, then the lines extra_config gives) and the daemon itself,
// started by the constructor and stopped (SIGTERM, then reaped) by the
// destructor. ready says whether it answers; when it does not, the reason
// went to stderr under the bench's name.
// fairShare switches the charging of ended steps at the central manager,
// the way a cluster does (its fair-share interval); the daemon follows with
// its next machine record, every interval_s.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

struct ScheddBenchDaemon {
  ScheddBenchDaemon(const char* bench, int interval_s, int stop_wait_ms = 30000,
                    const std::string& extra_config = "")
      : dir(bench), stop_wait_ms_(stop_wait_ms) {
    Thread::initialize();
    std::string why;
    if (!munge.start(&why)) {
      fprintf(stderr, "%s: munged: %s\n", bench, why.c_str());
      return;
    }
    int cm_port = cm.start(), rm_port = rm.start();
    port = free_port();
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("cluster.cfg"),
               "SCHEDD_STREAM_PORT = " + std::to_string(port) + "\nSCHEDD_STATUS_PORT = " +
                   std::to_string(free_port()) + "\nCENTRAL_MANAGER_LIST = 127.0.0.1\nCENTRAL_MANAGER_STREAM_PORT = " +
                   std::to_string(cm_port) + "\nRESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " +
                   std::to_string(rm_port) + "\nMASTER_STREAM_PORT = 0\nSCHEDD_INTERVAL = " +
                   std::to_string(interval_s) + "\nSPOOL = " + dir.file("spool") + "\nSCHEDD_LOG = " +
                   dir.file("schedd.log") + "\n" + extra_config);
    write_file(dir.file("job.cmd"), "#!/bin/sh\necho hello\n");
    pid = fork();
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      execl(CVR_SCHEDD_BIN, "Corva_schedd", "-f", "-c", dir.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !ready; ++i) {
      ScheddClient c(port);
      ready = c.ok();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ScheddBenchDaemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait_child(pid, nullptr, stop_wait_ms_);
    }
  }
  // Fair share on (the central manager's interval 300 s) or off (0); true
  // once the daemon says it took the change, false when it did not within
  // wait_ms.
  bool fairShare(bool on, int wait_ms = 30000) {
    if (on == fair_share_on_) return true;
    const std::string text = on ? "Turn on Fair Share Scheduling on this Schedd."
                                : "Turn off Fair Share Scheduling on this Schedd.";
    size_t before = occurrences(text);
    cm.setFairShareInterval(on ? 300 : 0);
    bool taken = eventually([&] { return occurrences(text) > before; }, wait_ms);
    if (taken) fair_share_on_ = on;
    return taken;
  }
  ScheddBenchDaemon(const ScheddBenchDaemon&) = delete;
  ScheddBenchDaemon& operator=(const ScheddBenchDaemon&) = delete;

  MungeDaemon munge;
  TempDir dir;
  ManagerPeer cm{ManagerPeer::kCentralManager};
  ManagerPeer rm{ManagerPeer::kResourceManager};
  int port = 0;
  pid_t pid = -1;
  bool ready = false;

 private:
  size_t occurrences(const std::string& text) {
    std::string log = read_file(dir.file("schedd.log"));
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  int stop_wait_ms_;
  bool fair_share_on_ = false;
};
