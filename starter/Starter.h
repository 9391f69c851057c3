// Starter is the per-step program of an execution node: it checks its command
// line (protocol version, communication directory), takes the product
// account's identity, writes its own log ("<STARTER_LOG>.<pid>"), opens its
// command socket "<COMM>/.<pid>_startd_sun" and then either fetches the step
// it was started for (-s, SendJobStepCmd) or announces itself as a
// prestarted starter (AvailableStarterCmd) and waits for JobStepCmd.
//
// One instance per process (Starter::theStarter). The starter works as one
// thread of control: command connections are served one at a time on the
// listening thread (CvSingleNetProcess) under the Configuration lock held
// shared; SIGHUP, the orphan check and the descriptor-passing callback take
// it for writing, so none of them runs inside a transaction. A caught
// signal is turned into an event that runs under the lock for writing (the
// job manager's order, or the starter's early exit before there is a job
// manager), never on the signal thread itself.
// Lock order: the Configuration lock only.
// A new family of work (checkpoint, multi-node managers, energy) is a
// component class the starter owns and hands to its transactions, as the
// job manager classes are, not more members of Starter.
//
// Start-up failures end the process at once with an exit_code; exit()
// removes the socket files, logs the exit line and ends the process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fwork/CvNetProcess.h"
#include "net/UnixListenInfo.h"
#include "LockedDispatch.h"
#include "OrphanTimerEvent.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/String.h"

class CommandTable;
class CvSocket;
class Job;
class JobMgr;
class MachineQueue;
class OutboundTransAction;
class Starter;

class Starter : public CvSingleNetProcess {
 public:
  enum starter_mode { NORMAL = 0, RECOVERY = 1 };
  enum return_code { RC_OK = 0, RC_FAIL = 1, RC_RETRY = 2 };
  enum exit_code {
    EXIT_OK = 0,
    EXIT_VERSION_ONLY = 1,
    EXIT_NO_PROTOCOL = 2,
    EXIT_INVALID_PROTOCOL = 3,
    EXIT_INCORRECT_PROTOCOL = 4,
    EXIT_USAGE = 5,
    EXIT_NO_STEP_ID = 6,
    EXIT_NO_JOB = 7,
    EXIT_TRANSACTION_ERROR = 8,
    EXIT_INCORRECT_COMM_DIR = 9,
    EXIT_EARLY_VACATE_ORDER = 10,
    // The product account's group or user id could not be taken: the
    // starter never runs a step with the identity it was started with.
    EXIT_NO_IDENTITY = 11,
  };

  Starter();
  ~Starter() override;

  // Hooks of the network process.
  void initialize(int argc, char** argv) override;
  // The starter's command table: the number of every transaction it serves
  // and its handler.
  static void registerCommands(CommandTable& table);
  void config() override;
  void startThreads() override;
  // Removes the socket files, logs the exit line and ends the process with
  // rc. Never returns.
  [[noreturn]] void exit(int rc) override;
  void usage() override;
  const char* netprocessUnixPath() override { return startd_unix_path.c_str(); }
  const char* myName() override { return "Corva_starter"; }
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  void check_orphan() override;

  void handleSigquit() override;
  void handleSigint() override;
  void handleSigterm() override;
  void handleSighup() override;
  void handleSigtstp() override;
  void handleSigusr1() override;
  void handleSigusr2() override;
  void handleSigcont() override;

  void set_reconfig_adapters() { reconfig_adapters = 1; }
  void clear_reconfig_adapters() { reconfig_adapters = 0; }
  int get_reconfig_adapters() const { return reconfig_adapters; }
  void set_dynamic_adapters() { dynamic_adapters = 1; }
  void clear_dynamic_adapters() { dynamic_adapters = 0; }
  int get_dynamic_adapters() const { return dynamic_adapters; }

  // Takes the product account's group and user id as the effective ids;
  // a failure ends the process with EXIT_NO_IDENTITY.
  void init_userid();
  // Hands t to the execution daemon and waits for the outcome: RC_OK when
  // it was delivered, RC_FAIL otherwise. The caller keeps its reference.
  return_code enqueueToStartd(OutboundTransAction* t);
  // Hands t to the scheduling daemon on host (its SCHEDD_STREAM_PORT) and
  // waits for the outcome, as the product account (the daemon answers only
  // cluster daemons): RC_OK when it was delivered, RC_FAIL otherwise. The
  // caller gives up its reference on t.
  int queueSchedd(const string& host, OutboundTransAction* t);
  // The product account becomes the effective user (from any effective
  // user): 0, or -1.
  int setCorvaUid();
  // Opens the step's child socket "<COMM>/.<step id>_child_sun", owned by
  // the job's owner (the step's tasks and its children's failure reports
  // reach the starter there): 0, or 1 with the error text in err.
  int childListenSocket(class Step* step, string& err);
  // (Re)arms and runs the orphan check of a prestarted starter.
  void enableOrphanTimer();
  // A limit reported by the execution daemon (0 task CPU hard, 1 soft,
  // 2 wall clock hard, 3 soft, 4 checkpoint time hard, 5 soft) goes to the
  // job manager; any other type, or no job manager, is ignored.
  void jobLimitExceeded(int limit_type);
  // Takes a job received from the execution daemon (JobStepCmd); a null
  // job or one whose step has no id ends the process.
  void assignJob(Job* j);
  // Starts the step of `job` with the job manager its mode calls for
  // (choose_job_mgr); a step of a mode no manager runs is rejected with a
  // message naming the mode, and the starter ends with it. A step id that
  // would leave the directory of the step's files ends the process
  // (EXIT_NO_STEP_ID). caller_locked: the caller holds the Configuration
  // lock for reading (the JobStepCmd handler).
  void processJob(bool caller_locked = false);
  // Opens the descriptor-passing socket "<COMM>/.<pid>_pos_sun" and serves
  // it: 0, or 1 with the error text in err. Called when the step's set-up
  // is complete.
  int enableBaseUnixSocket(string& err);
  // The same on a given path (the socket file is the product account's
  // alone, mode 0600).
  int openBaseUnixSocket(const string& path, string& err);
  // Serves one connection of the descriptor-passing socket and closes it
  // (takes sock over): the passed descriptor is taken only from the
  // execution daemon (root or the product account, as the kernel says) and
  // only for a passing code. Answers the descriptor handed on, or -1.
  int startBaseUnixConnection(CvSocket* sock);
  // Receives the descriptor of a passing order `code` from fd and hands it
  // to the job manager, which owns it from then on (runSSHD for
  // SpawnSSHDCmd, runSlaveTask with the code for the others); without a
  // job manager it is closed. Answers the descriptor, or -1.
  int receiveOpenSocket(int fd, int code);
  // Opens and serves the internet stream listener of an MPICH step's master
  // starter, on info's port (0: one the system picks) and address: the
  // port is recorded in info and answered, or -1 when info is null or the
  // socket cannot be opened. The listener itself is the process's (it is
  // served like the other sockets and closed when the process ends); info
  // stays the caller's. On that listener only SendTaskStatusCmd runs
  // (commandAllowed); the handler checks who sent it.
  int enableMasterListenSocket(class InetListenInfo* info);
  // The port of that listener, or -1 before it is open.
  int masterListenPort() const {
    int port = master_listen_port_.load();
    return port == kMasterListenOpening ? -1 : port;
  }
  // Every command on a connection of the command, child and passing
  // sockets; only SendTaskStatusCmd on one whose local port is the master
  // listen port.
  bool commandAllowed(int cmd, CvStream& s) override;

  // Connections of the descriptor-passing socket served so far.
  int baseConnectionsServed() const { return base_served_; }
  // 1 when the last of them was refused for its peer's identity.
  int lastBaseRefusal() const { return base_refused_peer_; }

  // Whether the peer of a daemon order is root or the product account.
  bool peerIsDaemon(const class PeerIdentity* peer) const;

  uid_t productUid() const { return pellor_uid_; }
  gid_t productGid() const { return pellor_gid_; }

  static void baseUnixSocketReady(CvSocket* sock, void* self);

  static Starter* theStarter;
  // The log prefix of the starter's lines: "<Uninitialized Job>" until a
  // step is assigned, then "<host>.<job number>.<step number>".
  static const char* step_id;

  int number_of_networks = -1;
  Timer orphan_timer;
  OrphanTimerEvent orphan_timer_event;
  // Set once a job is assigned; the orphan check reads it without the
  // Configuration lock, so that a cancel of the timer by a holder of that
  // lock never waits for a check that waits for the lock.
  std::atomic<bool> job_assigned{false};
  JobMgr* job_mgr = nullptr;
  Job* job = nullptr;
  string passed_protocol;
  string cv_freezer_dir;
  string step_id_arg;
  string log_name;
  starter_mode _mode = NORMAL;
  UnixListenInfo listen_info;
  UnixListenInfo listen_rg_info;
  UnixListenInfo base_listen_info;
  string child_unix_path;
  string startd_unix_path;
  // Written by the sending thread of the local queue, read once the send
  // is over. The main thread's first send (the starter's announcement) may
  // still be reading it while the step it was given sends from its road.
  std::atomic<return_code> cmd_status{RC_OK};
  int reconfig_adapters = 0;
  int dynamic_adapters = 0;
  // The hierarchical level the execution daemon sent with the step.
  int hierarchical_level = -1;

 private:
  void reportCommDirError();
  // Whether uid is root's or the product account's.
  bool isDaemonUid(int64_t uid) const;
  void setCoreDumpHandlers();
  // Runs what signal sig orders (see handleSig...) as an event under the
  // Configuration lock; never on the signal thread.
  void postSignalOrder(int sig);
  void runSignalOrder(int sig);
  // The queue to the execution daemon's unix stream socket.
  MachineQueue* localStartdQueue();
  void disableLocalStartdQueue();
  int queueLocalStartd(OutboundTransAction* t);

  string program_name_;
  string comm_arg_;
  string core_dir_;
  string pellor_name_;
  uid_t pellor_uid_ = static_cast<uid_t>(-1);
  gid_t pellor_gid_ = static_cast<gid_t>(-1);
  MachineQueue* startd_queue_ = nullptr;
  MachineQueue* schedd_queue_ = nullptr;
  string schedd_queue_host_;
  // The master listen port; -1 before it is opened, kMasterListenOpening
  // while it opens.
  static constexpr int kMasterListenOpening = 0;
  std::atomic<int> master_listen_port_{-1};
  std::atomic<int> base_served_{0};
  std::atomic<int> base_refused_peer_{0};
  // The events of caught signals.
  LockedDispatch signal_orders_;
};
