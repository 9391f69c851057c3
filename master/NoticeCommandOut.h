// NoticeCommandOut: the notice that a machine holds a manager role, sent to
// a master or to a daemon of this machine: one XDR string (the manager's
// host name) and the end of the record; no answer. The Part-named classes
// (CMnotifyStreamCommandOut 67, RESDnotifyStreamCommandOut 193,
// RegMgrnotifyStreamCommandOut 189, and the version-reporting ones) are
// this class with their number and failure text.
//
// A failed try is tried once more (retries_left starts at 1), and not at
// all while the master shuts down ("Shutdown in progress" logged, DEQUEUE).
// The queue thread that runs a notice gives up the thread control.
//
// Version report: a notice may carry a VersionMeasure and a
// NoticeCountdown (both shared with the announcer). After a try that sent
// the record, the peer's protocol version lowers the measure; the
// destructor (after the last try, or when a queue drops the notice)
// releases the countdown once, so the announcer waiting for it wakes when
// every notice that carries it is gone. A notice that never got through
// reports no version.
//
// Reference counted; the queue that takes one owns it. Thread-safe as its
// parts are: the measure and the countdown have their own locks, taken
// alone.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/OutboundTransAction.h"
#include "util/String.h"

// The lowest protocol version measured among some masters; -1 while none
// is. lower(v): nothing for v == -1, else the value becomes v when it is -1
// or above v. Thread-safe (one mutex, held for the read or the change only).
class VersionMeasure {
 public:
  int value();
  void lower(int v);

 private:
  std::mutex lock_;
  int value_ = -1;
};

// A countdown of n releases: wait() returns once release() was called n
// times (at once for n <= 0). The waiter gives up the thread control while
// it waits. Thread-safe.
class NoticeCountdown {
 public:
  explicit NoticeCountdown(int n) : left_(n) {}
  void release();
  void wait();
  int left();

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int left_;
};

class NoticeCommandOut : public OutboundTransAction {
 public:
  // number: 67, 193 or 189; failure: the log line of a name that cannot
  // be sent; manager: the name the notice carries.
  NoticeCommandOut(int number, const char* failure, const string& manager);
  ~NoticeCommandOut() override;

  void set_thread_control() override;
  void do_command() override;
  int reInit(int tries) override;

  // The version report (either may be null).
  void report(std::shared_ptr<VersionMeasure> measure, std::shared_ptr<NoticeCountdown> countdown);

  const string& manager() const { return manager_; }
  // Whether the notice reports the peer's version (it carries a countdown).
  bool reportsVersion() const { return measure_ != nullptr; }
  int retriesLeft() const { return retries_left; }

 protected:
  // Whether the master shuts down (Master::shuttingDown; false without a
  // master).
  virtual bool shuttingDown();

  int retries_left = 1;

 private:
  const char* failure_;
  string manager_;
  std::shared_ptr<VersionMeasure> measure_;
  std::shared_ptr<NoticeCountdown> countdown_;
};
