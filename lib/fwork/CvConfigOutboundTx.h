// CvConfigOutboundTx is the base of a configurator's transactions to the
// configuration service of a master: an outbound transaction over the list
// of configuration servers (CorvaConfigServers, in the order they are
// tried), with a retry count and a retry limit.
//
// getFirstServer() and getNextServer() walk the list (null past its end);
// runOnServer(port) runs the transaction on the server the walk stands at,
// on a queue of its own (the connection carries the framework's
// authenticated preamble), and returns only once the transaction has ended:
// sent, or given up. A failed try counts one retry (reInit): within the
// limit the queue tries again after its retry delay, past it the
// transaction is given up. runOnServer answers 0 when the transaction was
// sent and -1 when the retry count went past the limit (or the queue could
// not finish within runBound()); it starts every server with a count of 0.
// A transaction whose queue did not finish in time is never run again
// (its worker may still hold it): every later runOnServer answers -1, and
// abandoned() is true. The caller tries the next server with a fresh
// transaction, set by standAtSameServer() to where the abandoned one stood,
// with its retry limit and delay.
//
// servicePort(): the configuration service port of the process's cluster
// (CONFIG_SERVICE_PORT of CvConfig::this_cluster), kDefaultPort when there
// is no cluster or its port is negative.
//
// Reference counted (TransAction): the caller holds its own reference
// around runOnServer, the queue another while the transaction is queued.
// Not thread-safe: one caller runs it; the queue's worker runs do_command
// and reInit while runOnServer waits, and reads nothing else of it.
#pragma once

#include <atomic>
#include <vector>

#include "net/OutboundTransAction.h"
#include "util/Debug.h"
#include "util/String.h"

// D_CONFIGURATOR (util/Debug.h) under its other name.
constexpr DebugFlags D_CONFIGURATOR_TRACE = D_CONFIGURATOR;

class CvConfigOutboundTx : public OutboundTransAction {
 public:
  static constexpr int kDefaultPort = 9601;
  // The longest runOnServer waits for its queue: every try with its
  // connect and socket time-outs and the growing retry delays.
  static constexpr int kRunBoundMs = 15 * 60 * 1000;
  // The bound every runOnServer of the process waits (kRunBoundMs unless
  // set; tests shorten it).
  static int runBound() { return run_bound_ms_.load(); }
  static void setRunBound(int ms) { run_bound_ms_ = ms; }

  CvConfigOutboundTx(int number, SocketType type, const std::vector<string>& servers);
  ~CvConfigOutboundTx() override;

  const char* getFirstServer();
  const char* getNextServer();
  // The server the walk stands at (null before getFirstServer and past
  // the end).
  const char* currentServer() const;
  int serverCount() const { return static_cast<int>(servers_.size()); }

  int getRetryCount() const { return retry_count_.load(); }
  int getRetryLimit() const { return retry_limit_; }
  void setRetryLimit(int limit) { retry_limit_ = limit; }
  // The delay before the first retry on a server (doubled after each).
  void setRetryDelay(int ms) { retry_delay_ms_ = ms; }

  // One more failed try: RETRY within the limit, REMOVE past it.
  int reInit(int tries) override;

  int runOnServer(int port);
  // A run outlasted its bound: this transaction is never run again.
  bool abandoned() const { return abandoned_.load(); }
  // Stands at the server other (a transaction over the same servers)
  // stands at, with its retry limit and delay.
  void standAtSameServer(const CvConfigOutboundTx& other);

  static int servicePort();

 protected:
  // The server's name for messages ("" when none).
  const char* serverName() const;

 private:
  std::vector<string> servers_;
  int index_ = -1;
  std::atomic<int> retry_count_{0};
  // A run outlasted its bound: its worker may still hold the transaction,
  // so it is never run again.
  std::atomic<bool> abandoned_{false};  // the queue's worker counts, the caller reads
  int retry_limit_ = 0;
  int retry_delay_ms_ = 1000;
  static std::atomic<int> run_bound_ms_;
};
