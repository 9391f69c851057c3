// MachineQueue carries outbound transactions to one destination (a host and
// port, or a unix-domain path) in the order they were queued. It owns one
// reference on every queued transaction until the transaction is sent or
// dropped. A worker thread connects, introduces the process with the
// connection preamble, runs each transaction on the same connection and,
// when the queue is empty, closes the connection with EOCMD. After a failed
// try the transaction's reInit(tries) decides: RETRY (wait, reconnect and try
// again), DEQUEUE or REMOVE (drop it). A connection that cannot be opened is
// a failed try of every queued transaction: each one's reInit is asked.
// A stream peer answers the preamble with the protocol version it speaks:
// the stream's common version is that one (getCommonVersion), and so is
// the version of the queue's machine when it has one.
//
// The queue is reference counted (get_ref/rel_ref; it is disposed of when
// the last reference goes, below 0 aborts). Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/OutboundTransAction.h"
#include "net/SocketTypes.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/Ref.h"
#include "util/String.h"
#include "util/UiList.h"

class CvSocket;

class MachineQueue {
 public:
  MachineQueue(const char* host, int port, SocketType type, SocketFamily family);
  MachineQueue(const char* path, SocketType type);
  virtual ~MachineQueue();
  MachineQueue(const MachineQueue&) = delete;
  MachineQueue& operator=(const MachineQueue&) = delete;

  int get_ref();
  int rel_ref();
  int display_ref() const { return ref_count_.load(); }
  // "port N" for internet queues, "path P" otherwise.
  string identify() const;

  // Queues t and takes one reference on it. 1 when queued, 0 when the queue
  // is shut down (t is then left alone).
  int enQueue(OutboundTransAction* t);
  void initQueue();
  // Points the queue at another destination; the next connection uses it.
  void setQueueParameters(const char* host, int port, SocketFamily family, SocketType type);
  // Ends a retry wait now.
  void unBlockQueue(Machine* m = nullptr);
  // Waits until nothing is queued or sending, at most timeout_ms; 1 when
  // drained.
  int drainQueue(int timeout_ms);
  // Drops every queued transaction (each is told dequeued() and purge()),
  // the one at the head too while its connection is still being opened:
  // only a transaction already on the wire is left to its worker.
  void purgeQueue();
  // Stops the worker; queued transactions are purged.
  void shutdown();

  int queued();
  // The peer the queue talks to, for counters and versions (a reference
  // is held while set).
  void setMachine(Machine* m);
  // Delay before a retry, doubled after each failure up to max_ms.
  void setRetryDelay(int first_ms, int max_ms);
  void setConnectTimeout(int ms) { connect_timeout_ms_ = ms; }
  // Connections made so far (tests, statistics).
  int connectionsMade() const { return connections_; }

 protected:
  // Opens a connection and writes the preamble; null on failure.
  virtual CvStream* openStream();

 private:
  static void worker_entry(void* self);
  void work();
  void close_stream();
  void drop(OutboundTransAction* t);
  // Asks every queued transaction's reInit after a failed connection and
  // drops those that give up; true when some remain to retry.
  bool failAllQueued();

  SocketFamily family_;
  string path_;
  string host_;
  int port_;
  SocketType type_;
  Ref<EOTCmd> eot_;
  UiList<OutboundTransAction> list_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;   // worker thread alive
  bool stopping_ = false;
  bool busy_ = false;      // a transaction is being sent
  bool unblock_ = false;
  CvStream* stream_ = nullptr;  // the running worker's; given up under m_ with running_
  Ref<Machine> machine_;
  int first_delay_ms_ = 1000;
  int max_delay_ms_ = 60000;
  int connect_timeout_ms_ = 10000;
  int connections_ = 0;
  Timer timer_;

  // Atomic, without a framework lock: references are taken under plain
  // mutexes, which must not wait for the thread control.
  std::atomic<int> ref_count_{0};
};
