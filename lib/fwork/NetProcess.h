// NetProcess is the network process every daemon is: the framework's main
// runs the daemon's hooks in a fixed order (initialize, config, set_sigs,
// startThreads, then listen) and then waits until the process is told to
// end (exit(rc), or a shutdown request), answering the recorded status.
// A daemon overrides the hooks; the defaults do nothing.
// Thread-safe: exit and requestShutdown may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "util/String.h"

class CvStream;
class CvSocket;
class InetListenInfo;
class UnixListenInfo;

class NetProcess {
 public:
  NetProcess();
  virtual ~NetProcess();
  NetProcess(const NetProcess&) = delete;
  NetProcess& operator=(const NetProcess&) = delete;

  virtual int main(int argc, char** argv);
  virtual void acceptStreamConnection(InetListenInfo*) {}
  virtual void acceptUnixConnection(UnixListenInfo*) {}
  virtual void startThreads() {}
  virtual void listen() {}
  // Records rc as the process's exit status and ends the main wait.
  virtual void exit(int rc);
  virtual void initialize(int argc, char** argv) {}
  virtual void config() {}
  virtual void set_sigs() {}
  virtual void usage() {}
  // Nonzero lets a new connection be served.
  virtual int validate(CvStream&, CvSocket*) { return 1; }
  virtual const char* netprocessService() { return nullptr; }
  virtual int netprocessStreamPort() { return 0; }
  virtual int netprocessDgramPort() { return 0; }
  virtual const char* netprocessUnixPath() { return nullptr; }
  virtual const char* netprocessUnixDgramPath() { return nullptr; }
  virtual void wakeUpListenSockets() {}
  virtual void waitForListenSockets() {}
  virtual const char* myName() { return "NetProcess"; }
  virtual const char* myDebugName() { return "cvnetprocess_debug"; }
  virtual void setMyEffectiveUid(unsigned int uid) {
    uid_ = uid;
    euid_ = uid;
  }
  virtual void handleOpenReturn(int) {}
  // Called by main once the shutdown was asked for, before it returns: after
  // it no signal handler of the process runs or will run, so that the
  // caller may delete the process object.
  virtual void endSignalHandling() {}

  // Asks the main wait to end with rc, as exit does.
  void requestShutdown(int rc);
  bool shutdownRequested();
  int exitStatus();

  static NetProcess* theNetProcess;

 protected:
  unsigned int uid_ = 0;
  unsigned int euid_ = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool shutdown_ = false;
  int rc_ = 0;
};
