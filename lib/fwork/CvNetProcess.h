// CvNetProcess is the framework's network process for daemons: it owns the
// command table, the Configuration lock and the listeners, and serves every
// inbound connection on a transaction thread of its own.
//
// Serving a connection: the command reader reads the connection preamble
// (the peer's protocol version and identity), finds the peer Machine
// (recording its version), then reads command numbers one after another;
// each runs its command-table entry with the Configuration lock held shared.
// EOCMD, an unknown number, a number the process does not serve on that
// connection (commandAllowed), a failed transaction, a closed connection or
// a connection idle past the idle time-out ends the connection. A bad peer
// never takes the process down.
//
// Threads: at most setMaxConnections connections are served at once, with
// the shares of ConnectionLimiter (per address before the preamble, per
// user after it, the rest kept for cluster daemons and root). A connection
// beyond its share waits, without a thread, until a slot frees: one that
// has sent something before one that has not, otherwise in arrival order.
// A wait that has lasted the queue time-out ends when a connection next
// arrives or leaves (every slot is given up in time: the preamble
// time-out, the idle time-out). At most kMaxWaiting connections
// wait; once half of the queue is taken, an address (before the preamble)
// or a user (after it) that has kMaxWaiting/8 waiting gets no more, except
// that a newcomer from an address first displaces the oldest of its
// connections that has sent nothing. A connection that cannot wait is
// closed; the closings are logged at most once every ten seconds.
//
// Lock order: the Configuration lock before any daemon lock. The internal
// connection lock is never held while a transaction runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "fwork/CommandTable.h"
#include "net/ConnectionLimiter.h"
#include "config/CvMasterConfig.h"
#include "fwork/ManagerQueues.h"
#include "fwork/NetProcess.h"
#include "fwork/SemaphoreConfig.h"

class ListenInfo;
class MachineQueue;
class NetConnection;
class OutboundTransAction;
class PeerIdentity;
class Machine;
class Step;

class CvNetProcess : public NetProcess {
 public:
  CvNetProcess();
  ~CvNetProcess() override;

  // Creates the command table; daemons call it first, then fill the table.
  void initialize(int argc, char** argv) override;
  // Registers the signal hooks below.
  void set_sigs() override;
  // Stops dispatching signals to this process object and waits until no
  // handler runs any more.
  void endSignalHandling() override;
  // Opens the listeners the process names (stream port, datagram port,
  // unix path), telling handleOpenReturn the result of each.
  void startThreads() override;
  // A listener that could not open its socket (the open has logged why)
  // ends the process through exit(1): a daemon that ran on without its
  // port would serve nobody there and hide the fault from whoever started
  // it. Daemons with a shutdown of their own override it.
  void handleOpenReturn(int rc) override;
  void waitForListenSockets() override;
  // Wakes every listener to end, for good: the process is ending. A
  // listener whose opening is still under way (a start-up that a shutdown
  // overtook) is stopped as soon as it has started, so that nothing waits
  // for a listener nobody will wake; its opening answers as it would have.
  void wakeUpListenSockets() override;
  void exit(int rc) override;

  // The command line a daemon gets from the master: -f (run in the
  // foreground: the daemon never detaches itself), -c <communication
  // directory>, -C <core dump directory>, -d (start drained). Anything else
  // prints the usage line "Usage: <program> [-f] [-d] [-c dir] [-C dir]" and
  // answers false.
  bool parseDaemonArgs(int argc, char** argv);
  bool startDrained() const { return start_drained_; }
  const string& coreDumpDirectory() const { return core_dump_dir_; }

  // Configuration hooks. init_params (re)reads the master configuration
  // file and the cluster configuration it names, then runs init_log,
  // do_init_params and init_queues; a configuration that cannot be read is logged, keeps what
  // was read before and answers false (at start-up the daemon then ends).
  // The caller holds the Configuration lock exclusively or runs before any
  // transaction thread.
  virtual bool init_params();
  virtual void do_init_params() {}
  // Opens the daemon's log as form_logfilename, get_debugflags and the size
  // hooks say; without a log file name the log goes to standard error.
  virtual void init_log();
  virtual void form_logfilename(string& name) { name = string(); }
  virtual string get_debugflags() { return string(); }
  virtual int get_max_log_size() { return 0; }
  virtual int get_max_logbuffer_size() { return 0; }
  virtual int get_trunc_on_open() { return 0; }
  // Makes sure the spool directory exists (mode 0750 when made); false when
  // it cannot be had. spoolDirectory() is the local cluster's SPOOL.
  virtual bool init_spool();
  const string& spoolDirectory() const { return spool_dir_; }
  virtual void check_orphan() {}
  // The central manager cm has not answered for timeout seconds; the default
  // does nothing and answers timeout.
  virtual int cmRecovery(string cm, int timeout) { return timeout; }
  // The body of the daemons' cmRecovery, each with its own threshold: past
  // threshold seconds of silence, logs that cm timed out and queues a
  // CMtimeoutCmd (66) naming cm to the master of this machine, which
  // decides about a take-over. A process without its own machine record
  // (a CvMachine of this host) logs "Unable to queue" and sends nothing; so
  // does one whose configuration names no master queue. Answers timeout.
  int cmTimeoutToMaster(const string& cm, int timeout, int threshold);
  // The process's own machine record, with one reference for the caller
  // (null when the process keeps no machines).
  Machine* ownMachine();
  const CvMasterConfig& masterConfig() const { return master_; }

  virtual int transactionOrigin() { return 0; }
  virtual int statusUpdateAck(int ack, Step*) { return ack; }
  virtual string getProcessUidName() { return uid_name_; }
  // The communication directory: the process's own setting, or, while that
  // is empty, the local cluster's; the first answer holds for the life of
  // the process.
  virtual const string& commDirectory();

  // Makes or re-points the queues to the managers the local cluster
  // configuration names (ManagerQueues); daemons call it from their
  // configuration hooks, again after every reconfiguration.
  virtual void init_queues();
  // Points the central manager queue at newcm.
  virtual void reset_cm_queues(const string& newcm);
  // Points the resource manager queue at newresd.
  virtual void reset_resd_queues(const string& newresd);
  // The switch of this process's idea of a manager (a master's notice that
  // another machine holds the role): the central manager's and the resource
  // manager's queues are re-pointed at name, and what is queued follows; the
  // framework keeps no region manager queue, so regmgrChange only records
  // the name (regionalManagerName); a daemon that keeps a region manager
  // queue of its own (the execution daemon) re-points it in its override.
  virtual void cmChange(string name);
  virtual void resdChange(string name);
  virtual void regmgrChange(string name);
  string regionalManagerName();
  ManagerQueues& managerQueues() { return managers_; }

  // Queues to the process's managers; each answers nonzero when queued (the
  // queue then holds its reference) and 0, leaving t alone, when the
  // configuration names no such manager. The negotiator and the collector
  // are the central manager's one queue; the stream master is the master
  // of this machine. The framework has no regional manager queue.
  virtual int queueNegotiator(OutboundTransAction* t);
  virtual int queueCollector(OutboundTransAction* t);
  virtual int queueResourceManager(OutboundTransAction* t);
  virtual int queueStreamMaster(OutboundTransAction* t);
  virtual int queueRegionalManager(OutboundTransAction* t) { return 0; }

  virtual void handleSigquit() { exit(0); }
  virtual void handleSigint() { exit(0); }
  virtual void handleSigterm() { exit(0); }
  virtual void handleSighup() {}
  virtual void handleSigtstp() {}
  virtual void handleSigusr1() {}
  virtual void handleSigusr2() {}
  virtual void handleSigcont() {}
  virtual void handleSigpipe() {}

  // Opens a listener (port 0: one the system picks) and serves it. Answers
  // the port (or 0 for unix paths), or -1.
  int openStreamListener(int port, const char* address = nullptr);
  int openDatagramListener(int port, const char* address = nullptr);
  int openUnixListener(const char* path);
  void closeListeners();
  // Ends every connection being served (their sockets are shut down) or
  // waiting (closed) and waits until the threads have left, at most
  // timeout_ms; 1 when they have. The destructor
  // does this after closing the listeners; a subclass whose hooks serve
  // connections calls closeListeners() and stopConnections() in its own
  // destructor first, since its hooks are gone once that has run.
  int stopConnections(int timeout_ms);

  // Serves one connection on the calling thread; takes over sock.
  void serveConnection(CvSocket* sock);
  // Serves one datagram (preamble, command, body) received from `from`.
  void serveDatagram(const char* bytes, int len, const char* from_text);

  // Connections served so far, those being served now (each on a thread of
  // its own) and those waiting for a slot.
  int connectionsServed() const { return served_.load(); }
  int connectionsActive() const { return active_.load(); }
  int connectionsWaiting();
  // A connection idle this long between commands is dropped.
  void setIdleTimeout(int ms) { idle_timeout_ms_ = ms; }
  // A peer must finish its preamble within this time of its connection
  // being taken up (default 10 s).
  void setPreambleTimeout(int ms) { preamble_timeout_ms_ = ms; }
  // At most this many connections are served at once (default
  // ConnectionLimiter::kDefaultMaxConnections); the others wait.
  void setMaxConnections(int n);
  // A connection that waited this long for a slot is closed (default 30 s).
  void setQueueTimeout(int ms);
  static constexpr int kMaxWaiting = 512;

  CommandTable* commandTable = nullptr;
  SemaphoreConfig configLock;

  static CvNetProcess* theCvNetProcess;

 protected:
  // The peer machine for an identity; one reference for the caller. A
  // cluster daemon is known by the name it claims (its credential proved
  // it); anyone else by its address, on a machine record of its own that the
  // process does not keep.
  virtual Machine* peerMachine(const PeerIdentity& id);
  // Hands an accepted connection to a transaction thread; the
  // single-threaded process serves it on the calling thread instead.
  virtual void dispatchConnection(CvSocket* sock);
  // Answers a stream peer's preamble with this process's protocol version.
  int answerPreamble(CvStream& s);
  // The protocol version this process speaks: CV_PROTOCOL_VERSION. A test
  // peer that plays a program of an older build answers that build's
  // version instead. Called on the connection threads.
  virtual int spokenVersion();
  // Runs commands off s until the connection ends.
  void commandLoop(CvStream& s, Machine* m, const PeerIdentity& id);
  // Whether command cmd may run on the connection of s at all, whoever sent
  // it (a listener that serves only some commands); false ends the
  // connection with the command's record unread, logged. Called before the
  // command's filter, without the Configuration lock, on every connection's
  // thread, so on many threads at once: an override must be thread-safe.
  // Default: every command.
  virtual bool commandAllowed(int cmd, CvStream& s) {
    (void)cmd;
    (void)s;
    return true;
  }

  string uid_name_;
  string comm_directory_;
  std::mutex comm_lock_;
  ManagerQueues managers_;
  std::mutex regmgr_lock_;
  string regmgr_name_;
  CvMasterConfig master_;
  string spool_dir_;
  string core_dump_dir_;
  bool start_drained_ = false;

 private:
  static void connection_entry(void* process, void* connection);
  static void accept_handler(CvSocket* sock, void* self);
  static void dgram_entry(void* info);
  void dgram_loop(ListenInfo* info);

  // Keeps a started listener in listeners_, or stops it at once when the
  // listening has ended meanwhile; answers `answer`.
  int keepListener(ListenInfo* info, int answer);

  std::mutex listeners_lock_;
  std::vector<ListenInfo*> listeners_;
  bool listening_ended_ = false;  // guarded by listeners_lock_
  std::atomic<int> served_{0};
  std::atomic<int> active_{0};
  // Serves c on the calling thread; limited: c holds a slot, which it
  // gives up, or hands on to its wait, when it leaves.
  void serve(std::unique_ptr<NetConnection> c, bool limited);
  // Reads c's preamble: false when the connection is to end.
  bool introduce(NetConnection& c);
  // The end of serve: c ends, or waits for a slot again; its slot is
  // released and waiting connections are taken up.
  void leave(std::unique_ptr<NetConnection> c, bool waits, int watch, bool limited);
  // REQUIRES: conn_lock_ (the first four may start connection threads).
  void start_connection(std::unique_ptr<NetConnection> c);
  void wait_for_slot(std::unique_ptr<NetConnection> c);
  void expire_waiting();
  void take_up_waiting();
  void refuse(const std::string& address, const string& why);
  // A duplicate of fd that stopConnections shuts down; takes conn_lock_.
  int watch_descriptor(int fd);
  // REQUIRES: conn_lock_.
  void unwatch_descriptor(int watch);

  // The connection lock guards what follows.
  std::mutex conn_lock_;
  std::condition_variable conn_cv_;
  // Duplicates of the descriptors being served: stopConnections shuts the
  // sockets down through them, whatever the handlers did with their own.
  std::vector<int> open_fds_;
  bool stopping_ = false;
  int preamble_timeout_ms_ = 10000;
  int idle_timeout_ms_ = 300000;
  std::chrono::milliseconds queue_timeout_{30000};
  ConnectionLimiter limiter_;
  // In arrival order.
  std::deque<std::unique_ptr<NetConnection>> waiting_;
  std::chrono::steady_clock::time_point last_refusal_log_{};
  bool refusal_logged_ = false;
  int refusals_unlogged_ = 0;
};

// A single-threaded network process (the starter, the configurator, the user
// proxy): connections are served one at a time on the listening thread.
class CvSingleNetProcess : public CvNetProcess {
 public:
  CvSingleNetProcess() = default;

 protected:
  void dispatchConnection(CvSocket* sock) override;
};
