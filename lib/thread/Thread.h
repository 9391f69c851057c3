// Thread is the framework's thread over POSIX threads, with the process-wide
// thread control: one lock that a transaction holds while it runs unless it
// gives it up (gainControl / loseControl). Every blocking wait of the
// framework (semaphores, mutexes, conditions, events, socket and pipe I/O,
// sleeps) gives the control up while it waits and takes it back after. A thread that gains control while
// holding it already keeps it; loseControl by a thread that does not hold it
// does nothing.
//
// Thread::start hands the request to the origin thread (set by
// Thread::initialize, which the process calls once at start-up, or lazily by
// the first start) and returns the new thread's number, or minus the system
// error number when the thread could not be made, or -99 once the thread layer
// has been shut down (Thread::shutdown). With `control` nonzero the new thread
// gains control before its entry runs and loses it when the entry returns.
// Threads are detached; their Thread object lives until the entry returns.
//
// Signals: register_signal_handler makes the handler run on the framework's
// signal thread (never inside the signal itself), so it may lock and log.
// Threads that Thread::start makes block SIGCHLD and the control signals
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2, SIGCONT) from
// their first instruction, so they reach the main or the signal thread (a
// daemon's main thread leaves them to the signal thread too); a program
// exec'd from one of them must set its mask.
#pragma once

#include <pthread.h>
#include <signal.h>

class Machine;

class ThreadAttrs {
 public:
  ThreadAttrs();
  ~ThreadAttrs();
  ThreadAttrs(const ThreadAttrs&) = delete;
  ThreadAttrs& operator=(const ThreadAttrs&) = delete;
  int flags;
  pthread_attr_t attr;
};

class Thread {
 public:
  static constexpr int SHUT_DOWN = -99;

  static int start(ThreadAttrs& attrs, void (*entry)(void*), void* arg, int control, const char* name);
  static int start(ThreadAttrs& attrs, void (*entry)(void*, void*), void* arg1, void* arg2, int control,
                   const char* name);
  static int start(ThreadAttrs& attrs, void (*entry)(), int control, const char* name);
  static int start(ThreadAttrs& attrs, void (*entry)(int, char**), int argc, char** argv, int control,
                   const char* name);

  // The calling thread's object; threads the framework did not start get one
  // on first use. Null while the origin thread is not set.
  static Thread* getThread();

  static void gainControl();
  static void loseControl();
  static bool hasControl();

  // A blocking wait gives the thread control up for its duration, so a
  // thread that waits (for a lock, a peer, an event) never holds up the
  // others, and two waiters never deadlock over the control:
  //   { Thread::BlockingSection b; ... blocking call ... }
  // The control is taken again when the section ends, if it was held.
  class BlockingSection {
   public:
    BlockingSection() : held_(hasControl()) {
      if (held_) loseControl();
    }
    ~BlockingSection() {
      if (held_) gainControl();
    }
    BlockingSection(const BlockingSection&) = delete;
    BlockingSection& operator=(const BlockingSection&) = delete;

   private:
    bool held_;
  };

  // The other way round: a thread that runs outside the framework's
  // transactions (the main thread at start-up) holds the control for a
  // scope while it sets up what transactions read:
  //   { Thread::ControlSection c; ... }
  // The control is given up when the section ends, if the section took it.
  class ControlSection {
   public:
    ControlSection() : taken_(!hasControl()) {
      if (taken_) gainControl();
    }
    ~ControlSection() {
      if (taken_) loseControl();
    }
    ControlSection(const ControlSection&) = delete;
    ControlSection& operator=(const ControlSection&) = delete;

   private:
    bool taken_;
  };

  static void initialize();
  // After shutdown, start answers SHUT_DOWN and makes no thread.
  static void shutdown();
  static int active_count();

  // Runs handler(sig) on the signal thread whenever sig arrives. Answers 0,
  // or -1 when the handler could not be installed.
  static int register_signal_handler(int sig, void (*handler)(int));
  // Empties the calling thread's signal mask. A forked child calls it before
  // it execs a program: framework threads block SIGCHLD, and a mask
  // survives exec. Async-signal-safe.
  static void clearSignalMask();
  // Blocks SIGCHLD and the control signals on the calling thread for good,
  // so that only the signal thread takes them: a daemon's main thread calls
  // it once its handlers are registered. False, and nothing blocked, when no
  // handler was ever registered (there is no signal thread to take them).
  static bool leaveSignalsToTheSignalThread();
  // Blocks the same signals on the calling thread for a scope, restoring
  // its mask after: a thread made inside the scope (a std::thread too)
  // starts with them blocked.
  class WorkerSignalsBlocked {
   public:
    WorkerSignalsBlocked();
    ~WorkerSignalsBlocked();
    WorkerSignalsBlocked(const WorkerSignalsBlocked&) = delete;
    WorkerSignalsBlocked& operator=(const WorkerSignalsBlocked&) = delete;

   private:
    sigset_t before_;
  };

  int number() const { return number_; }
  // The peer machine of the transaction this thread runs (null when none).
  // Not owned: the transaction that sets it keeps the machine alive.
  Machine* remoteMachine() const { return remote_machine_; }
  void remoteMachine(Machine* m) { remote_machine_ = m; }
  const char* name() const { return name_; }

  static Thread* origin_thread;

  virtual ~Thread() = default;

 protected:
  Thread(int number, const char* name);
  // The origin thread's start: makes a detached thread running
  // entry(arg) and answers 0, or minus the system error number. A process
  // may install an origin thread of its own that overrides it.
  virtual int create(ThreadAttrs& attrs, void* (*entry)(void*), void* arg);

 private:
  struct StartRequest;
  static int start_request(ThreadAttrs& attrs, StartRequest* req, const char* name);
  static void* trampoline(void* arg);

  int number_;
  char name_[64];
  bool has_control_ = false;
  Machine* remote_machine_ = nullptr;
};
