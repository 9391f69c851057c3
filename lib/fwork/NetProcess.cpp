#include "fwork/NetProcess.h"

#include "thread/Thread.h"

NetProcess* NetProcess::theNetProcess = nullptr;

NetProcess::NetProcess() {
  if (!theNetProcess) theNetProcess = this;
}

NetProcess::~NetProcess() {
  if (theNetProcess == this) theNetProcess = nullptr;
}

int NetProcess::main(int argc, char** argv) {
  Thread::initialize();
  initialize(argc, argv);
  config();
  set_sigs();
  // A signal taken on the main thread is handled late or lost where a
  // runtime defers it to the thread's next library call (ThreadSanitizer
  // does): the signal thread, always waiting for one, takes them all.
  Thread::leaveSignalsToTheSignalThread();
  startThreads();
  listen();
  {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return shutdown_; });
  }
  // A handler may still be running (the one that asked for the shutdown, or
  // a later signal's): the object must outlive it.
  endSignalHandling();
  return exitStatus();
}

void NetProcess::exit(int rc) { requestShutdown(rc); }

void NetProcess::requestShutdown(int rc) {
  std::lock_guard<std::mutex> g(m_);
  if (!shutdown_) rc_ = rc;
  shutdown_ = true;
  cv_.notify_all();
}

bool NetProcess::shutdownRequested() {
  std::lock_guard<std::mutex> g(m_);
  return shutdown_;
}

int NetProcess::exitStatus() {
  std::lock_guard<std::mutex> g(m_);
  return rc_;
}
