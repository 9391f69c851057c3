// CvNetProcess is the framework's network process for daemons: it owns the
// command table, the Configuration lock and the listeners, and serves every
// inbound connection on a transaction thread of its own.
//
// Serving a connection: the command reader reads the connection preamble
// (the peer's protocol version and identity), finds the peer Machine
// (recording its version), then reads command numbers one after another;
// each runs its command-table entry with the Configuration lock held shared.
// EOCMD, an unknown number, a failed transaction, a closed connection or a
// connection idle past the idle time-out ends the connection. A bad peer
// never takes the process down.
//
// Lock order: the Configuration lock before any daemon lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fwork/CommandTable.h"
#include "config/CvMasterConfig.h"
#include "fwork/ManagerQueues.h"
#include "fwork/NetProcess.h"
#include "fwork/SemaphoreConfig.h"

class ListenInfo;
class MachineQueue;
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
  // Opens the listeners the process names (stream port, datagram port,
  // unix path), telling handleOpenReturn the result of each.
  void startThreads() override;
  // A listener that could not open its socket (the open has logged why)
  // ends the process through exit(1): a daemon that ran on without its
  // port would serve nobody there and hide the fault from whoever started
  // it. Daemons with a shutdown of their own override it.
  void handleOpenReturn(int rc) override;
  void waitForListenSockets() override;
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
  // file and the cluster configuration it names, then runs do_init_params,
  // init_log and init_queues; a configuration that cannot be read is logged, keeps what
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
  // Ends every connection being served (their sockets are shut down) and
  // waits until their threads have left, at most timeout_ms. The destructor
  // does this after closing the listeners; a subclass whose hooks serve
  // connections calls closeListeners() and stopConnections() in its own
  // destructor first, since its hooks are gone once that has run.
  int stopConnections(int timeout_ms);

  // Serves one connection on the calling thread; takes over sock.
  void serveConnection(CvSocket* sock);
  // Serves one datagram (preamble, command, body) received from `from`.
  void serveDatagram(const char* bytes, int len, const char* from_text);

  // Connections served so far and those being served now.
  int connectionsServed() const { return served_.load(); }
  int connectionsActive() const { return active_.load(); }
  // A connection idle this long between commands is dropped.
  void setIdleTimeout(int ms) { idle_timeout_ms_ = ms; }
  // A peer must finish its preamble within this time.
  void setPreambleTimeout(int ms) { preamble_timeout_ms_ = ms; }
  // Connections beyond this many at once are closed at once.
  void setMaxConnections(int n) { max_connections_ = n; }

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
  static int answerPreamble(CvStream& s);
  // Runs commands off s until the connection ends.
  void commandLoop(CvStream& s, Machine* m, const PeerIdentity& id);

  string uid_name_;
  string comm_directory_;
  std::mutex comm_lock_;
  ManagerQueues managers_;
  CvMasterConfig master_;
  string spool_dir_;
  string core_dump_dir_;
  bool start_drained_ = false;

 private:
  static void connection_entry(void* arg);
  static void accept_handler(CvSocket* sock, void* self);
  static void dgram_entry(void* info);
  void dgram_loop(ListenInfo* info);

  std::mutex listeners_lock_;
  std::vector<ListenInfo*> listeners_;
  std::atomic<int> served_{0};
  std::atomic<int> active_{0};
  std::mutex conn_lock_;
  std::condition_variable conn_cv_;
  // Duplicates of the descriptors being served: stopConnections shuts the
  // sockets down through them, whatever the handlers did with their own.
  std::vector<int> open_fds_;
  bool stopping_ = false;
  int preamble_timeout_ms_ = 30000;
  int max_connections_ = 4096;
  void connection_begins();
  void connection_ends();
  int idle_timeout_ms_ = 300000;
};

// A single-threaded network process (the starter, the configurator, the user
// proxy): connections are served one at a time on the listening thread.
class CvSingleNetProcess : public CvNetProcess {
 public:
  CvSingleNetProcess() = default;

 protected:
  void dispatchConnection(CvSocket* sock) override;
};
