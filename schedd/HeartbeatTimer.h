// HeartbeatTimer checks that the program that submitted an interactive job
// still listens on its submit host: every beat it connects to the job's
// programming-interface port there, trying up to three times 1 and 2
// seconds apart, and when all three fail it has the job completed on a
// thread of its own (KmDaemon::completeJobCommand with the job's id and
// queue date), as if the program had asked for it.
//
// The interval grows with the job's age: the starting interval (60 s, set by
// the job record) until the 14th beat, then 2 minutes, after the 29th 5
// minutes and after the 41st 10 minutes. A timer made without a job re-arms
// itself to one hour and does nothing; one whose submit host is unknown
// keeps beating without ever connecting.
//
// Ownership: owned by the job's ScheddJob, which starts it and, before it
// deletes it, stops it and waits until no beat runs (update_interval(0);
// wait_till_inactive()). The timer keeps copies of what it needs (job id,
// queue date, port) and one reference on the submit host's machine, never
// the job record, so a beat never touches a record that is going away.
// Thread safety: beats run on the timer's own thread, one at a time; the
// members are written only by the constructor and by the beats.
// Failures: a completion thread that cannot be started is only logged; the
// next beat tries again.
#pragma once

#include <ctime>

#include "thread/IntervalTimer.h"
#include "util/String.h"

class Machine;
class ScheddJob;

class HeartbeatTimer : public IntervalTimer {
 public:
  // Intervals in milliseconds.
  static constexpr int kStartInterval = 60000;
  static constexpr int kNoJobInterval = 3600000;

  explicit HeartbeatTimer(ScheddJob* sj);
  ~HeartbeatTimer() override;

  // One beat.
  void IntervalAction() override;
  // The connection check of one beat: at most three attempts.
  void connectToAPI();
  // Thread body: completes the job of the heap string jobid (deleted here)
  // whose queue date is the time_t the second argument carries.
  static void forceCompleteThread(void* jobid, void* q_date);

  const string& jobId() const { return jid; }
  time_t queueDate() const { return q_date; }
  int apiPort() const { return port; }
  Machine* submitMachine() const { return km; }
  int heartbeatCount() const { return heartbeat_count; }

 protected:
  // One connection attempt to the port on the submit host: nonzero when it
  // connected. Tests replace it.
  virtual int attemptConnection();
  // Sleeps between attempts. Tests replace it.
  virtual void delay(int ms);
  // Starts the completion of the job. Answers the thread start's result.
  virtual int startForceComplete();

 private:
  // Stores a new interval unless the timer has been stopped meanwhile.
  void storeInterval(int ms);

  string jid;
  time_t q_date = 0;
  int port = -1;
  Machine* km = nullptr;  // one reference held
  int heartbeat_count = 1;
};
