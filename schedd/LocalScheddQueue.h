// LocalScheddQueue carries the commands the scheduling daemon sends itself
// (DrainLocalScheddCommand, ResumeLocalScheddCommand). They never cross the
// network: one worker thread runs them in the order they were queued, each
// as a transaction thread runs an inbound transaction, holding the
// process's Configuration lock shared around it (the commands' own hooks
// take it exclusively). Nothing is written to any stream.
//
// Ownership: the queue holds one reference on each queued command until it
// has run or was dropped. Thread-safe. The worker starts with the first
// command; instance() is the daemon's queue, made on first use and never
// destroyed (commands may still be queued while the process ends).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

class OutboundTransAction;

class LocalScheddQueue {
 public:
  LocalScheddQueue() = default;
  ~LocalScheddQueue();
  LocalScheddQueue(const LocalScheddQueue&) = delete;
  LocalScheddQueue& operator=(const LocalScheddQueue&) = delete;

  static LocalScheddQueue& instance();

  // Queues t, taking one reference; 1 when queued, 0 (t left alone) when
  // the queue is stopped or its thread cannot be started.
  int enQueue(OutboundTransAction* t);
  // Waits until nothing is queued or running, at most ms; true when so.
  bool drain(int ms);
  // Drops what is queued, waits for a running command and ends the worker.
  void stop();

 private:
  static void run(void* self);
  void work();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<OutboundTransAction*> pending_;
  bool running_ = false;
  bool busy_ = false;
  bool stopping_ = false;
};
