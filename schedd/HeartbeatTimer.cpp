/*
 * Probes a submit host's port on each timer beat and starts the job's completion when no attempt
 * connects. The constructor copies what a beat needs out of the job records; an empty jid or a
 * null km then tells IntervalAction that there is nothing to probe. IntervalAction runs
 * connectToAPI first, and only then counts the beat and stretches the interval through
 * storeInterval. The completion thread gets its own copy of the job id, so it does not depend on
 * how long the timer lives.
 */
#include "HeartbeatTimer.h"

#include <sys/socket.h>

#include <cstdint>

#include "KmDaemon.h"
#include "KmJob.h"
#include "ScheddJob.h"
#include "job/Job.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
// A listener that does not answer the handshake at all counts as gone.
constexpr int kConnectTimeoutMs = 5000;
// Doubled after each failed attempt. A beat whose three attempts all run into the 5 second timeout
// lasts about 3 * 5 + 1 + 2 = 18 seconds.
constexpr int kFirstBackoffMs = 1000;
}  // namespace

HeartbeatTimer::HeartbeatTimer(ScheddJob* sj) : IntervalTimer(0) {
  if (!sj) {
    dprintfx(D_ALWAYS, "heartbeatAPI: NULL ScheddJob received as input. Heartbeating will not take place.\n");
    return;
  }
  KmJob* job = sj->_job;
  if (!job) {
    dprintfx(D_ALWAYS,
             "heartbeatAPI: Unable to obtain job from ScheddJob. Heartbeating will not take place.\n");
    return;
  }
  const string& host = job->submitHost();
  km = host.empty() ? nullptr : Machine::get_machine(host.c_str());
  if (!km)
    dprintfx(D_ALWAYS,
             "heartbeatAPI: Unable to obtain machine for %s. Heartbeating will not take place for job %s.\n",
             host.c_str(), job->id().c_str());
  jid = job->id();
  port = job->apiPort();
  q_date = job->queueDate();
}

HeartbeatTimer::~HeartbeatTimer() {
  // A beat may still be using the members: it ends before they go.
  update_interval(0);
  wait_till_inactive();
  if (km) km->rel_ref("HeartbeatTimer::~HeartbeatTimer()");
  km = nullptr;
}

void HeartbeatTimer::IntervalAction() {
  // A beat that still comes through after the timer was stopped does nothing.
  if (interval == 0) return;
  if (jid.empty()) {
    storeInterval(kNoJobInterval);
    return;
  }
  // Returns before the beat is counted, so without a machine the interval never grows.
  if (!km) return;
  connectToAPI();
  // The count starts at 1, so the first beat makes it 2 and the 14th makes it 15. Past 42 no case
  // matches and the interval stays at 600000.
  switch (++heartbeat_count) {
    case 15:
      dprintfx(D_FULLDEBUG, "HeartbeatTimer: Updating heartbeat interval to 2 minutes.\n");
      storeInterval(120000);
      break;
    case 30:
      dprintfx(D_FULLDEBUG, "HeartbeatTimer: Updating heartbeat interval to 5 minutes.\n");
      storeInterval(300000);
      break;
    case 42:
      dprintfx(D_FULLDEBUG, "HeartbeatTimer: Setting heartbeat interval to maximum of 10 minutes.\n");
      storeInterval(600000);
      break;
    default:
      break;
  }
}

void HeartbeatTimer::storeInterval(int ms) {
  // Straight into the field: the change counts from the next period. A
  // timer stopped while the beat ran stays stopped.
  int now = interval.load();
  // If update_interval(0) comes between the load and this exchange, the field no longer equals
  // now, the exchange fails and the 0 stays. A plain store would set a stopped timer going again.
  if (now != 0) interval.compare_exchange_strong(now, ms);
}

void HeartbeatTimer::connectToAPI() {
  int backoff = kFirstBackoffMs;
  // The first failure waits 1000 ms and the second 2000 ms. The third attempt stands after the
  // loop so that no wait follows it.
  for (int failures = 0; failures < 2; ++failures) {
    if (attemptConnection()) return;
    dprintfx(D_NETWORK | D_CATALOG, 29, 21, "%1$s: Delaying %2$d seconds and retrying ...\n",
             dprintf_command(), backoff / 1000);
    delay(backoff);
    backoff *= 2;
  }
  if (attemptConnection()) return;
  dprintfx(D_ALWAYS, "HEARTBEAT: API Process not responding. Job %s submission time %s is being removed.\n",
           jid.c_str(), NLS_Time_r(q_date).c_str());
  int rc = startForceComplete();
  if (rc < 0)
    dprintfx(D_ALWAYS, "HEARTBEAT: Cannot start thread to force completion of job %s.  rc = %d\n",
             jid.c_str(), rc);
  else
    dprintfx(D_TRANSACTION, "HEARTBEAT: Thread TI-%d successfully started to force completion of job %s.\n",
             rc, jid.c_str());
}

int HeartbeatTimer::attemptConnection() {
  CvSocket sock(AF_INET, SOCK_STREAM);
  return sock.connect(km->name(), port, kConnectTimeoutMs) == 0 ? 1 : 0;
}

void HeartbeatTimer::delay(int ms) {
  Timer::delay(ms);
}

int HeartbeatTimer::startForceComplete() {
  // The thread may run after this timer is deleted, so it gets a heap copy instead of a pointer to
  // jid. Once the start succeeds, the thread owns the copy.
  auto* copy = new string(jid);
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &HeartbeatTimer::forceCompleteThread, copy,
                         reinterpret_cast<void*>(static_cast<intptr_t>(q_date)), 1, "forceCompleteThread");
  // A thread that was never made leaves the copy here.
  if (rc < 0) delete copy;
  return rc;
}

void HeartbeatTimer::forceCompleteThread(void* jobid, void* q_date) {
  auto* id = static_cast<string*>(jobid);
  if (KmDaemon* d = KmDaemon::theKmDaemon)
    d->completeJobCommand(*id, static_cast<time_t>(reinterpret_cast<intptr_t>(q_date)));
  // Freed even when there is no daemon object, since nobody else holds the string.
  delete id;
}
