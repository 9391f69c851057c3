// The configuration service: its listener, the database thread and the
// peer check of its transactions.
#include "ConfigService.h"

#include "Master.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "thread/Thread.h"
#include "util/Debug.h"

int ConfigService::port() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_config_service_port() : kDefaultPort;
}

void ConfigService::start(Master& m) {
  // Opened like the master's other listeners: one that cannot open its
  // port ends the master through handleOpenReturn.
  int p = port();
  int rc = m.openStreamListener(p);
  dprintfx(D_FULLDEBUG, "%s: configuration service on port %d%s\n", __PRETTY_FUNCTION__, p,
           rc < 0 ? " could not be opened" : "");
  m.handleOpenReturn(rc < 0 ? -1 : 0);
  master_ = &m;
  ThreadAttrs attrs;
  // Thread::start logs a failed allocation itself.
  int tid = Thread::start(attrs, threadEntry, this, 1, "Get configuration from DB");
  if (tid < 0) {
    dprintfx(D_ALWAYS, "Cannot start new thread to get configuration from database. rc = %d\n", tid);
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  thread_running_ = true;
}

void ConfigService::threadEntry(void* self) {
  static_cast<ConfigService*>(self)->serve();
}

void ConfigService::serve() {
  for (;;) {
    {
      Thread::BlockingSection waiting;
      std::unique_lock<std::mutex> g(lock_);
      start_cnd_.wait(g, [this] { return req_count_ > 0; });
      // The requests made so far are served by this comparison; one made
      // while it runs waits for the next.
      req_count_ = 0;
      ++begun_;
    }
    compareOnce();
    {
      std::lock_guard<std::mutex> g(lock_);
      ended_ = begun_;
    }
    fin_cnd_.notify_all();
  }
}

void ConfigService::compareOnce() {
  const char* fn = __PRETTY_FUNCTION__;
  Master* m = master_;
  if (!m) return;
  Thread::ControlSection control;
  m->configLock.lockConfigRead(fn);
  CvConfigStats* db = CvConfigDB::getDBTimes(m->masterConfig());
  if (CvConfigStats* stored = CvConfigStats::stored(fn)) {
    if (stored->isMasterFileChanged() || !stored->equals(*db)) m->reconfigCmd();
    stored->rel_ref(fn);
  }
  m->configLock.unlockConfig(fn);
  db->rel_ref(fn);
}
void ConfigService::requestComparison() {
  // The wait gives the thread control up before it takes the mutex, so the
  // mutex is never held while the control is waited for.
  Thread::BlockingSection waiting;
  std::unique_lock<std::mutex> g(lock_);
  if (!thread_running_) {
    // No thread to wait for: the comparison runs here.
    g.unlock();
    compareOnce();
    return;
  }
  // Served by a comparison that begins after this call.
  uint64_t wanted = begun_ + 1;
  ++req_count_;
  start_cnd_.notify_one();
  fin_cnd_.wait(g, [&] { return ended_ >= wanted; });
}

int ConfigService::refusePeer(const PeerIdentity* peer, const char* what) {
  if (is_cluster_daemon(peer)) return 0;
  dprintfx(D_ALWAYS,
           "%s: refusing %s from %s: only a daemon of a cluster machine may use the configuration service.\n",
           dprintf_command(), what,
           peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer");
  return 1;
}
