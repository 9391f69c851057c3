// StarterProcess is the starter's record of one child program of the step:
// the administrator's prolog and epilog, the user environment prolog and
// epilog, the privilege check, the master task, a task or the sshd. It
// starts the child (spawnve, Process::open, or setpenv under the user's
// identity), runs the job manager's initialiser in the child before the
// program, reports an exec failure from the child (StarterFailure), and
// hands the child's exit to the job manager in the starter (terminated).
//
// Ownership: made by a job manager, kept in its process_list, deleted by
// its exit handler. The pipe ends, when made, belong to the record.
// Thread safety: the framework calls terminated() on its signal thread; the
// record hands the call on to a thread of its own that takes the starter's
// Configuration lock for writing (LockedDispatch), and the pipe's read end
// is watched the same way, so the job manager sees one thing at a time.
// Everything else runs with that lock held by the caller; the record is
// deleted with it held.
// In the child: the descriptors of the start request are in place before
// initialize() runs (the framework sets them up first).
// Failures: setpenv answers 0 after a fork, a negative value when the fork
// failed; the child never returns from it.
#pragma once

#include "LockedDispatch.h"
#include "thread/Process.h"
#include "util/String.h"

class FileDesc;
class JobMgr;
class SynchronizationEvent;

class StarterProcess : public Process {
 public:
  enum process_type { PROLOG = 0, UE_PROLOG = 1, CHECK_PRIV = 2, MASTER_TASK = 3, TASK = 4, EPILOG = 5, UE_EPILOG = 6, SSHD = 7 };

  StarterProcess(process_type type, JobMgr* mgr);
  ~StarterProcess() override;

  // The display name of the type ("prolog", "program", ...).
  string name();
  process_type type() const { return _type; }

  // In the child: the job manager's initialiser for the type.
  void initialize() override;
  // In the starter: hands the child's exit to the job manager's handler for
  // the type (on the framework's thread: later, under the lock).
  void terminated() override;
  // In the child: a child started by setpenv runs its program through
  // cvsetpenv; any other runs the framework's exec.
  int execIt() override;
  // In the child, when the framework's exec failed: reported as below.
  void exec_failure() override;
  // Starts the child as user (the starter becomes root for the fork). The
  // descriptors become the child's 0, 1, 2, ... (count -1: no array).
  int setpenv(SynchronizationEvent* event, int nfds, FileDesc** fds, char* user, int mode, char** env, char** argv,
              bool unused);
  // 0 when the PWD of env is a searchable directory, else 1 with message.
  static int pwd_check(char** env, const char* command, string& message);
  // In the child: reports that the program could not be executed; never
  // returns (exit status 4 for the privilege check, else the job manager's
  // startupFailure ends the child with 255).
  [[noreturn]] virtual void exec_failure(char* command, char* detail);

  // The child's output pipe: initPipe answers the pipe result (below 0 on
  // failure) and watches the read end; processPipe(0|1) answers an end.
  virtual int initPipe();
  void closePipe(int i);
  FileDesc* processPipe(int i);
  // The watcher's callback (argument: the record); calls readPipe.
  static void processPipeReady(void* arg);
  virtual void readPipe() {}

  int process_tracking_register_child(int pid);
  void process_tracking_resume_for_sig();
  void signalProcess(int signal);
  void signalProcessGroup(int signal);

  // The command text of an argument vector: every argument followed by one
  // blank.
  static string commandText(char* const* argv);

  JobMgr* job_mgr;
  FileDesc* process_pipe[2] = {nullptr, nullptr};
  process_type _type;
  string _name;
  bool startup_failed = false;

 protected:
  // On the framework's thread: hands terminated() on to run later under
  // the lock and answers true; under the lock answers false.
  bool handOffExit();
  // Watches the pipe's read end (again); 0 or -1.
  int watchPipe();
  // Stops the exit and pipe callbacks that have not begun (subclass
  // destructors call it first, with detach()).
  void stopCallbacks();

 private:
  // Whether the cluster configuration has process tracking on.
  static bool trackingOn();
  // "<freezer directory>/<execution daemon pid>/<starter pid>", formed in
  // the starter.
  static string trackingDir();

  LockedDispatch callbacks_;
  // Set by setpenv for the child.
  bool penv_ = false;
  string penv_user_;
  int penv_mode_ = 0;
  bool penv_tracking_ = false;
  string tracking_dir_;
};
