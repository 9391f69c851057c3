// DaemonProcess is the master's record of one daemon it runs on its machine,
// with the supervising thread that starts the daemon's program, waits for
// its end, reports the death and starts it again until the daemon dies more
// often than its restarts per hour allow (then the administrators are
// mailed and the master shuts down). One subclass per Master::daemon_index;
// StarterProcess is only built to validate the execution daemon.
//
// Ownership: reference counted (get_ref/rel_ref, the last release deletes
// the record). A record in the master's table holds one reference for the
// table and one for its supervising thread while the thread runs.
// Locking: _lock guards _runs_here, _restarts and the child's pid between
// the supervising thread and terminateDaemon, sendSignal, reconfigDaemon and
// decrementRestartCount; it is taken after the master's daemon_list_lock.
// _event is posted whenever no child of the record runs: whoever stops the
// daemon waits on it, after releasing daemon_list_lock.
#pragma once

#include <atomic>
#include <vector>

#include "Master.h"
#include "thread/Event.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class DaemonProcess : public Process {
 public:
  enum daemon_term_rc {
    MASTER_DIRECTED_TERMINATION = 0,
    INSUFFICIENT_MEMORY = 1,
    RESTARTS_EXCEEDED = 2,
    UNSPECIFIED_TERMINATION = 3
  };

  DaemonProcess();
  ~DaemonProcess() override;

  // A new record of the index's class (count 0), or null.
  static DaemonProcess* allocateDaemonProcess(int index);

  // Runs in the child when the program cannot be executed.
  void exec_failure() override;

  // 1 when the daemon can be started, -1 when not (each problem logged).
  virtual int validate();
  // Starts the program; negative on failure.
  virtual int spawn();
  virtual int get_ref(const char* label);
  virtual int rel_ref(const char* label);
  virtual int display_ref();
  // Rereads the record's settings from the configuration.
  virtual void configParms();
  virtual void endDaemon(daemon_term_rc rc);

  // Starts the supervising thread (nothing with -n); a thread that cannot
  // be started ends the process with code 1.
  void startDaemonThread();
  static void startDaemon(void* record);
  daemon_term_rc runDaemon();

  void terminateDaemon();
  void sendSignal(int sig);
  void reconfigDaemon();
  void decrementRestartCount();
  // Waits until no child of this record runs.
  void waitForEnd();

  // The program's argument vector: _name, then the daemon's options.
  std::vector<string> commandLine();

  const string& name() const { return _name; }
  const string& executable() const { return _executable; }
  int restarts() const { return _restarts; }

 protected:
  // The argument vector after argv[0].
  virtual void arguments(std::vector<string>& args);

  void setPaths(const string& name, int exe, int log, int core);

  string _name;
  string _executable;
  string _log;
  string _coredumpdir = "/tmp";
  Semaphore ref_lock;
  int ref_count = 0;
  Semaphore _lock;
  Event _event;
  string _comm_directory;
  int _restarts_per_hour = 0;
  // Written under _lock; the supervising thread reads them after a death
  // before it takes the lock again.
  std::atomic<int> _runs_here{1};
  std::atomic<int> _restarts{0};
};

class CMProcess : public DaemonProcess {
 public:
  void configParms() override;
};

class ScheddProcess : public DaemonProcess {
 public:
  void configParms() override;
};

class StartdProcess : public DaemonProcess {
 public:
  void configParms() override;
  // Valid only when the starter's program and log are valid too.
  int validate() override;

 protected:
  void arguments(std::vector<string>& args) override;

  int _start_drained = 0;
};

class KbddProcess : public DaemonProcess {
 public:
  void configParms() override;
};

class RegMgrProcess : public DaemonProcess {
 public:
  void configParms() override;
};

class ResMgrProcess : public DaemonProcess {
 public:
  void configParms() override;
};

class StarterProcess : public DaemonProcess {
 public:
  void configParms() override;
};
