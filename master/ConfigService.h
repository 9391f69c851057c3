// ConfigService: the master's configuration service for configurators, run
// only when the configuration comes from the database: the listener on the
// cluster's CONFIG_SERVICE_PORT (its open reported to the master's
// handleOpenReturn like the other listeners) and the database thread, which
// compares the stored configuration statistics with the database's on
// request and reconfigures the master when they differ.
//
// start() runs once, from startThreads; a thread that cannot be started is
// logged and the master goes on (requests then compare on their own
// thread). requestComparison() returns once a comparison that began after
// the call has ended; REQUIRES the caller to hold no Configuration lock
// (the comparison takes it, and a reconfiguration takes it exclusive).
// Thread-safe: one mutex and its conditions, never held while waiting for
// the Configuration lock. A comparison runs holding the thread control and
// the Configuration lock shared, as the master's reconfiguration requires.
//
// refusePeer is the check of the service's three transactions (79, 13,
// 224): only a daemon of a cluster machine (is_cluster_daemon) may use the
// service; anyone else is logged and refused (the connection ends with
// nothing answered). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Master;
class PeerIdentity;

class ConfigService {
 public:
  ConfigService() = default;
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // The port without a cluster configuration.
  static constexpr int kDefaultPort = 9601;
  // The cluster's CONFIG_SERVICE_PORT, or kDefaultPort without a cluster.
  static int port();

  void start(Master& m);
  void requestComparison();

  // 0 for a daemon of a cluster machine; else logs the refusal of what and
  // answers 1.
  static int refusePeer(const PeerIdentity* peer, const char* what);

 private:
  static void threadEntry(void* self);
  void serve();
  // One comparison: the database's statistics against the stored ones; a
  // reconfiguration when the master file changed or they differ.
  void compareOnce();

  Master* master_ = nullptr;
  std::mutex lock_;                    // guards what follows
  std::condition_variable start_cnd_;  // a request waits for the thread
  std::condition_variable fin_cnd_;    // a comparison ended
  int req_count_ = 0;                  // requests not yet taken by a comparison
  uint64_t begun_ = 0;                 // comparisons begun
  uint64_t ended_ = 0;                 // comparisons ended
  bool thread_running_ = false;
};
