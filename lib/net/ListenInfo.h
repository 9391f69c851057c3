// ListenInfo describes one listener of a daemon: its listening socket, the
// thread that serves it, the listener's identity text and how connections on
// it are authenticated. InetListenInfo and UnixListenInfo open the socket;
// Listener runs the accept loop.
//
// Ownership: the ListenInfo owns its socket (setSocket takes it over; close()
// and the destructor close and delete it). The daemon owns the ListenInfo.
// Thread state: THREAD_BUSY (1) while the serving thread is not waiting (and
// when there is none), THREAD_WAITING (0) while it waits for input, and
// THREAD_WOKEN (2) once wakeUpListenThread or deactivate has disturbed it;
// a disturbed thread leaves its wait at once and its loop ends.
// Thread safety: wakeUpListenThread, deactivate, waitTillInactive and the
// accessors may be called from any thread. close() first stops a serving
// thread and waits until it has left, so it must not be called from that
// thread's handler. setSocket REQUIRES that no thread serves the listener
// (waitTillInactive answered 1).
// Failures: negative answers with errno set.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "util/String.h"

class CvSocket;

enum SecurityMethod_t { SEC_NOT_SET = 0, SEC_CORVA = 1, SEC_DCE = 2, SEC_XCSEC = 3, SEC_SSL = 4 };

class ListenInfo {
 public:
  enum { THREAD_WAITING = 0, THREAD_BUSY = 1, THREAD_WOKEN = 2 };

  explicit ListenInfo(const char* id = nullptr);
  // Stops a serving thread first (waits until it has left). REQUIRES: a
  // connection handler that returns.
  virtual ~ListenInfo();
  ListenInfo(const ListenInfo&) = delete;
  ListenInfo& operator=(const ListenInfo&) = delete;

  // Stops a serving thread (waits until it has left), then closes and
  // deletes the socket when there is one. Answers 0.
  virtual int close();
  // A connection to this listener from the local host; null: none (the
  // caller deletes a returned socket).
  virtual CvSocket* localConnect();
  virtual const string& identity();

  CvSocket* getSocket() const { return socket; }
  // Takes over s, closing and deleting the socket held before.
  void setSocket(CvSocket* s);
  void setId(const char* id) { _id = id; }
  SecurityMethod_t securityMethod() const { return security_method; }
  void setSecurityMethod(SecurityMethod_t m) { security_method = m; }

  // The serving thread's ids (-1 before any thread recorded them).
  pthread_t threadId();
  int CVthreadId();
  // Records the calling thread as the serving thread.
  void setThreadId();

  // Marks a serving thread as started, clearing any earlier wake-up. Called
  // before the thread is started, so a wake-up that comes before the thread
  // runs is not lost. -1 (EBUSY) when a thread already serves it.
  int activate();
  // Stops the serving thread: the same wake-up as wakeUpListenThread.
  void deactivate();
  // Makes the serving thread leave its wait and its loop promptly.
  void wakeUpListenThread();
  // Waits until no thread serves the listener, at most timeout_ms
  // milliseconds (negative: without bound). 1 when none does, 0 on time-out.
  int waitTillInactive(int timeout_ms);
  // Called by the serving thread as its last act on the listener.
  void threadEnded();
  bool isActive();

  // For serving threads: THREAD_BUSY -> THREAD_WAITING and back. Each
  // answers false when the thread was disturbed, and the thread stops.
  bool markWaiting();
  bool markBusy();
  int threadState() const { return thread_state.load(); }
  // Waits until the socket has input or the thread is woken, at most
  // timeout_ms (negative: without bound): 1 input, 0 woken or timed out,
  // -1 error.
  int waitForInput(int timeout_ms = -1);

 protected:
  // Wakes a serving thread and waits until it has left. Subclasses call it
  // first in their destructors, before the members the thread reads go.
  void stopServing();

  CvSocket* socket;
  std::atomic<int> thread_state;
  pthread_t thread_id;
  int cv_thread_id;
  string _id;
  SecurityMethod_t security_method;

 private:
  void drain_wake();

  std::mutex m_;
  std::condition_variable cv_;
  bool active_ = false;
  int wake_[2] = {-1, -1};  // self-pipe: a byte written wakes the poll
};
