// ConfigService: the master's configuration service for configurators, run
// only when the configuration comes from the database: the listener on the
// cluster's CONFIG_SERVICE_PORT (its open reported to the master's
// handleOpenReturn like the other listeners) and the database thread, which
// compares the stored configuration statistics with the database's on
// request and reconfigures the master when they differ.
//
// What the service needs of the configuration it asks a ConfigSource: the
// master's (made by start) reads the master's configuration under its
// Configuration lock; a test gives its own. attach(source) makes this the
// service the transactions 79, 13 and 224 use (serving(); null while none
// is attached: they then answer as for a configuration from files). The
// source must outlive the service's use of it: until stop() has returned
// and, for the transactions, until detach() or the service's end.
//
// start(m) runs once, from startThreads: listener, the master's source,
// then startThread(). A thread that cannot be started is logged and the
// master goes on (requests then compare on their own thread).
// requestComparison() returns once a comparison that began after the call
// has ended; REQUIRES the caller to hold no Configuration lock (the
// comparison takes it shared, a reconfiguration takes it exclusive).
// Requests made while a comparison runs are served together by the next.
//
// The thread's end: stop() asks the thread to end and waits until it has
// left the service (a comparison under way is finished first; requests
// still waiting are then compared on their own threads). It is called by
// the master's shutdown thread and by the destructor, so the thread never
// outlives the object. A stop asked on the thread itself (a reconfiguration
// the thread runs) or with stopAsked() does not wait. A configuration pass
// that no longer comes from the database calls configured(false): the
// thread is asked to end (not waited for there: that pass holds the
// Configuration lock exclusive, which a comparison waits for, and may run
// on the thread itself).
//
// Thread-safe: one mutex and its conditions, never held while waiting for
// the Configuration lock or calling the source; waits give the framework's
// thread control up. A comparison runs holding the thread control and the
// Configuration lock shared, as the master's reconfiguration requires.
//
// refusePeer is the check of the service's three transactions (79, 13,
// 224): only a daemon of a cluster machine (is_cluster_daemon) may use the
// service; anyone else is logged and refused (the connection ends with
// nothing answered). Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CvConfigStats;
class Master;
class PeerIdentity;

// The configuration as the service sees it. Every call but holdShared and
// releaseShared REQUIRES the Configuration lock held (shared is enough).
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  // Take and give back the Configuration lock shared (who: for the trace).
  virtual void holdShared(const char* who) = 0;
  virtual void releaseShared(const char* who) = 0;
  // True when the configuration comes from the database.
  virtual bool fromDatabase() = 0;
  // The statistics as they stand now, one reference for the caller; never
  // null.
  virtual CvConfigStats* current() = 0;
  // The statistics the last configuration pass stored, one reference for
  // the caller, or null when none are stored.
  virtual CvConfigStats* stored() = 0;
  // Reads the configuration again (the caller holds the lock shared).
  virtual void reconfigure() = 0;
  // The raw configuration buffers, in index order (what 79 sends).
  virtual std::vector<std::string> rawBuffers() = 0;
};

class ConfigService {
 public:
  ConfigService() = default;
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // The port without a cluster configuration.
  static constexpr int kDefaultPort = 9601;
  // The cluster's CONFIG_SERVICE_PORT, or kDefaultPort without a cluster.
  static int port();

  void start(Master& m);
  void attach(ConfigSource* source);
  void detach();
  // The thread's number, or the negative result of a start that failed
  // (logged). REQUIRES attach first; at most one thread at a time.
  int startThread();
  void stop();
  // Asks the thread to end without waiting.
  void stopAsked();
  // From every configuration pass of the master.
  void configured(bool from_db);
  void requestComparison();

  // Requests not yet taken by a comparison; whether the thread runs.
  int pendingRequests();
  bool threadRunning();

  // The service the configuration service's transactions use, or null.
  static ConfigService* serving();
  // Its source (null while none is attached).
  ConfigSource* source() { return source_; }

  // Whether a comparison must reconfigure: stored statistics exist and the
  // master file changed since, or they differ from those of now.
  static bool mustReconfigure(const CvConfigStats* stored, const CvConfigStats& now);

  // 0 for a daemon of a cluster machine; else logs the refusal of what and
  // answers 1.
  static int refusePeer(const PeerIdentity* peer, const char* what);

 private:
  static void threadEntry(void* self);
  void serve();
  // One comparison: the source's statistics of now against the stored
  // ones; a reconfiguration when mustReconfigure says so.
  void compareOnce();

  ConfigSource* source_ = nullptr;
  std::unique_ptr<ConfigSource> own_source_;  // the master's, made by start
  std::mutex lock_;                           // guards what follows
  std::condition_variable start_cnd_;         // a request (or a stop) for the thread
  std::condition_variable fin_cnd_;           // a comparison ended, or the thread did
  int req_count_ = 0;                         // requests not yet taken by a comparison
  uint64_t begun_ = 0;                        // comparisons begun by the thread
  uint64_t ended_ = 0;                        // comparisons ended by the thread
  bool thread_running_ = false;               // from start until the thread has left
  bool stop_ = false;                         // the thread is asked to end
  static std::atomic<ConfigService*> serving_;
};
