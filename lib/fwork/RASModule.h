// RASModule is a daemon's RAS log: printed RAS messages are rendered
// (RASMsg::toString), queued, and appended by the module's writer thread to
// the log file, one line per message.
//
// Set-up: RASModule(path, max queue size, max log count, loading program,
// interpreter, open mode), setDefRASModule, processTraceFlags(trace setting),
// setRASTimer. processTraceFlags opens the log when it is not open (so a
// later call retries a log that could not be opened) and marks the
// environment ready when it is open; only then is anything queued.
// finalize() at shutdown writes what is queued, stops the writer and closes
// the log; later prints answer -1.
//
// Trace setting: blank- or comma-separated names, case ignored:
// "DISPATCHING_CYCLE" and "JOBLIFE_CYCLE" (bits of RASModuleFlag_t). Any
// named bit switches RAS logging on; an empty setting leaves it off (the
// environment is ready all the same, so printBRISKMsg still gets through).
// Unknown names are logged and ignored.
//
// The two sizes:
// - max queue size (10): the writer is woken to write the queue when this
//   many messages wait; otherwise it writes what waits every 10 seconds, and
//   whenever flush() is called (the module's timer may call it).
// - max log count (1000): after this many messages the log is closed,
//   renamed to "<path>.<n>" (n = 1, 2, ..., skipping names that exist) and a
//   new log is opened. When the loading program exists (is readable), it is
//   started without a shell as [interpreter, loading program, rotated log]
//   (the interpreter must be an absolute path and is never looked up in
//   PATH: with any other name nothing is started and the rotated log is
//   kept, which is logged), with standard input from /dev/null
//   and no other descriptor above 2, and not waited for: it is reaped at a
//   later write; one still running at finalize is left to run. Otherwise the
//   rotated file is simply kept. A count of 0 or less never rotates.
// A log opened with a "w" mode that already holds records (an earlier run's)
// is rotated the same way first, so a restart loses nothing.
//
// Flags: _is_env_ready, _is_enable and _enable_flag are read and written only
// under _ras_flag_sem, through the traced lock protocol (besides the four
// fixed labels, processTraceFlags traces "Trace Flags" and the environment
// switch "Set ENV"). Thread-safe: any
// thread may print; the queue and the file have their own mutexes (file
// before queue). The module does not own its timer. The default module is
// not owned by anyone here; a module that is destroyed while it is the
// default clears the default.
#pragma once

#include <sys/types.h>

#include <deque>
#include <vector>

#include "fwork/RASMsg.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class RASModuleTimer;

class RASModule {
 public:
  enum RASModuleFlag_t { DISPATCHING_CYCLE = 1, JOBLIFE_CYCLE = 2 };

  RASModule(const char* log_path, int max_queue_size, int max_log_cnt, const char* loading_prog,
            const char* interpreter_prog, const char* mode);
  virtual ~RASModule();
  RASModule(const RASModule&) = delete;
  RASModule& operator=(const RASModule&) = delete;

  static void setDefRASModule(RASModule* module);
  static RASModule* getDefRASModule();

  // Applies the trace setting (see above) and opens the log the first time.
  // Answers 0 when the environment is ready, -1 when the log cannot be opened.
  int processTraceFlags(const char* trace_setting);

  bool isEnvEnabled();
  bool getEnable();
  bool isEnabledJL();
  void setEnable(bool on);

  // When function or line is given, records them in m first. Answers the
  // queued text's length, or -1 when RAS logging is off. The caller keeps m.
  int printMsg(RASMsg* m, const char* function = nullptr, int line = 0);
  // Queues m even while RAS logging is switched off (never while the
  // environment is not ready). Answers the length, or -1.
  int printBRISKMsg(RASMsg* m);
  // Takes the text over and queues it for the writer.
  void queueMsg(string* text);

  // Writes every queued message now; answers how many were written.
  int flush();
  void finalize();

  void setRASTimer(RASModuleTimer* timer) { _ras_timer = timer; }
  RASModuleTimer* getRASTimer() const { return _ras_timer; }
  const char* getLogPath() const { return _log_path.c_str(); }

 private:
  static void writer_entry(void* self);
  void writerLoop();
  void setEnvReady(bool ready);
  // REQUIRE: _ras_file_mtx held.
  int writeQueuedLocked(bool close_queue);
  void writeLineLocked(const string& line);
  bool openLogLocked();
  void rotateLocked();
  bool moveAsideLocked();
  void handToLoaderLocked(const string& rotated);
  void reapLoaders(bool final);

  string _log_path;
  FILE* _fp = nullptr;
  string _mode;
  string _loading_prog;
  string _interpreter_prog;
  RASModuleTimer* _ras_timer = nullptr;
  int _max_queue_size;
  int _max_log_cnt;
  int _curr_queue_cnt = 0;
  int _curr_log_cnt = 0;
  bool _is_env_ready = false;
  bool _is_enable_init = false;
  int _enable_flag_init = 0;
  bool _is_enable = false;
  int _enable_flag = 0;
  time_t _start_time = 0;
  time_t _end_time = 0;
  std::deque<string*> _msg_queue;  // rendered messages waiting for the writer
  int writingThreadId = -1;
  [[maybe_unused]] int loadingThreadId = -1;  // loading programs run as child processes, not threads
  Mutex _ras_file_mtx;
  Mutex _ras_msg_queue_mtx;
  Condition _ras_msg_queue_cnd;
  Mutex _ras_loading_mtx;
  Mutex _ras_exit_mtx;
  Condition _ras_exit_cnd;
  Semaphore _ras_flag_sem;
  Mutex _ras_ref_lock;
  [[maybe_unused]] int _ras_ref_count = 0;  // the module is not reference counted yet

  // Queue state (under _ras_msg_queue_mtx).
  bool _writer_stop = false;
  bool _writer_started = false;
  bool _queue_closed = false;
  // Writer hand-shake (under _ras_exit_mtx).
  bool _writer_running = false;
  bool _finalized = false;
  // File state (under _ras_file_mtx).
  int _rotate_seq = 0;
  long _lost_msgs = 0;
  // Loading programs not yet reaped (under _ras_loading_mtx).
  std::vector<pid_t> _loader_pids;
};
