// Listener runs the accept loop of a stream listener on a framework thread:
// every accepted connection is handed to the handler, which takes it over
// (a CvSocket* the handler deletes, directly or through the CvStream it puts
// on it). The handler runs on the listener thread, so it should hand the
// connection on (to a transaction thread) rather than serve it there.
//
// Stopping: ListenInfo::wakeUpListenThread or deactivate ends the loop
// promptly (the thread's wait is woken through the listener's self-pipe);
// ListenInfo::waitTillInactive waits for the thread to be gone.
// Failures: start answers the framework thread number, or a negative value
// (errno EBUSY: a thread already serves the listener; EBADF: no open socket;
// otherwise Thread::start's answer). Accept errors other than running out of
// descriptors or memory end the loop and are logged.
// Thread safety: start and stop may be called from any thread; the
// ListenInfo must outlive the thread (its destructor waits for it).
#pragma once

class CvSocket;
class ListenInfo;

class Listener {
 public:
  using Handler = void (*)(CvSocket* connection, void* arg);

  // REQUIRES: info's socket is open and listening.
  static int start(ListenInfo* info, Handler handler, void* arg, const char* name = nullptr);
  // Wakes the thread and waits at most timeout_ms (negative: without
  // bound): 1 when it has gone, 0 on time-out.
  static int stop(ListenInfo* info, int timeout_ms);
};
