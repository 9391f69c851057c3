// The configuration service: its listener, the database thread and the
// peer check of its transactions.
#include "ConfigService.h"

#include "Master.h"
#include "config/RawConfigBuffers.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {

// The service whose thread this is (null on every other thread).
thread_local ConfigService* tl_own_thread = nullptr;

// The master's configuration: its Configuration lock, its master file and
// the database's statistics, its reconfiguration.
class MasterConfigSource : public ConfigSource {
 public:
  explicit MasterConfigSource(Master& m) : m_(m) {}
  void holdShared(const char* who) override { m_.configLock.lockConfigRead(who); }
  void releaseShared(const char* who) override { m_.configLock.unlockConfig(who); }
  bool fromDatabase() override { return m_.masterConfig().source_is_db(); }
  CvConfigStats* current() override {
    CvConfigStats* s = CvConfigDB::getDBTimes(m_.masterConfig());
    return s;
  }
  CvConfigStats* stored() override { return CvConfigStats::stored(__PRETTY_FUNCTION__); }
  void reconfigure() override { m_.reconfigCmd(); }
  std::vector<std::string> rawBuffers() override { return RawConfigBuffers::build(); }

 private:
  Master& m_;
};

}  // namespace

std::atomic<ConfigService*> ConfigService::serving_{nullptr};

ConfigService::~ConfigService() {
  stop();
  detach();
}

int ConfigService::port() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_config_service_port() : kDefaultPort;
}

ConfigService* ConfigService::serving() {
  return serving_.load();
}

void ConfigService::attach(ConfigSource* source) {
  source_ = source;
  serving_.store(this);
}

void ConfigService::detach() {
  ConfigService* self = this;
  serving_.compare_exchange_strong(self, nullptr);
}

void ConfigService::start(Master& m) {
  // Attached before the port opens: a configurator that comes at once is
  // served from the database configuration.
  own_source_ = std::make_unique<MasterConfigSource>(m);
  attach(own_source_.get());
  // Opened like the master's other listeners: one that cannot open its
  // port ends the master through handleOpenReturn.
  int p = port();
  int rc = m.openStreamListener(p);
  dprintfx(D_FULLDEBUG, "%s: configuration service on port %d%s\n", __PRETTY_FUNCTION__, p,
           rc < 0 ? " could not be opened" : "");
  m.handleOpenReturn(rc < 0 ? -1 : 0);
  startThread();
}

int ConfigService::startThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (thread_running_) return 0;
    // Set before the thread exists: it may run, and end, before start
    // returns.
    thread_running_ = true;
    stop_ = false;
  }
  ThreadAttrs attrs;
  // Thread::start logs a failed allocation itself.
  int tid = Thread::start(attrs, threadEntry, this, 1, "Get configuration from DB");
  if (tid < 0) {
    dprintfx(D_ALWAYS, "Cannot start new thread to get configuration from database. rc = %d\n", tid);
    std::lock_guard<std::mutex> g(lock_);
    thread_running_ = false;
    fin_cnd_.notify_all();
  }
  return tid;
}

void ConfigService::threadEntry(void* self) {
  static_cast<ConfigService*>(self)->serve();
}

void ConfigService::serve() {
  tl_own_thread = this;
  for (;;) {
    {
      Thread::BlockingSection waiting;
      std::unique_lock<std::mutex> g(lock_);
      start_cnd_.wait(g, [this] { return req_count_ > 0 || stop_; });
      if (stop_) break;
      // The requests made so far are served by this comparison; one made
      // while it runs waits for the next.
      req_count_ = 0;
      ++begun_;
    }
    compareOnce();
    std::lock_guard<std::mutex> g(lock_);
    ended_ = begun_;
    fin_cnd_.notify_all();
  }
  tl_own_thread = nullptr;
  // The last touch of the object: whoever waits in stop() may destroy it
  // as soon as this lock is given back.
  Thread::BlockingSection waiting;
  std::lock_guard<std::mutex> g(lock_);
  thread_running_ = false;
  fin_cnd_.notify_all();
}

bool ConfigService::mustReconfigure(const CvConfigStats* stored, const CvConfigStats& now) {
  return stored && (stored->isMasterFileChanged() || !stored->equals(now));
}

void ConfigService::compareOnce() {
  const char* fn = __PRETTY_FUNCTION__;
  ConfigSource* src = source_;
  if (!src) return;
  Thread::ControlSection control;
  src->holdShared(fn);
  CvConfigStats* now;
  {
    // The statistics come from the files and the database: a slow data
    // source must not hold up every thread that waits for the control.
    Thread::BlockingSection querying;
    now = src->current();
  }
  CvConfigStats* stored = src->stored();
  if (now && mustReconfigure(stored, *now)) src->reconfigure();
  if (stored) stored->rel_ref(fn);
  src->releaseShared(fn);
  if (now) now->rel_ref(fn);
}

void ConfigService::requestComparison() {
  // The wait gives the thread control up before it takes the mutex, so the
  // mutex is never held while the control is waited for.
  {
    Thread::BlockingSection waiting;
    std::unique_lock<std::mutex> g(lock_);
    if (thread_running_ && !stop_) {
      // Served by a comparison that begins after this call, unless the
      // thread is asked to end before it began one (one under way is still
      // waited for).
      uint64_t wanted = begun_ + 1;
      ++req_count_;
      start_cnd_.notify_one();
      fin_cnd_.wait(g, [&] { return ended_ >= wanted || !thread_running_ || (stop_ && begun_ < wanted); });
      if (ended_ >= wanted) return;
      // Not taken by the thread, which is ending: no longer waiting.
      if (req_count_ > 0) --req_count_;
    }
  }
  // No thread to wait for: the comparison runs here.
  compareOnce();
}

void ConfigService::stopAsked() {
  std::lock_guard<std::mutex> g(lock_);
  stop_ = true;
  start_cnd_.notify_all();
  fin_cnd_.notify_all();
}

void ConfigService::stop() {
  stopAsked();
  // The thread cannot wait for its own end.
  if (tl_own_thread == this) return;
  Thread::BlockingSection waiting;
  std::unique_lock<std::mutex> g(lock_);
  fin_cnd_.wait(g, [this] { return !thread_running_; });
}

void ConfigService::configured(bool from_db) {
  if (!from_db) stopAsked();
}

int ConfigService::pendingRequests() {
  std::lock_guard<std::mutex> g(lock_);
  return req_count_;
}

bool ConfigService::threadRunning() {
  std::lock_guard<std::mutex> g(lock_);
  return thread_running_;
}

int ConfigService::refusePeer(const PeerIdentity* peer, const char* what) {
  if (is_cluster_daemon(peer)) return 0;
  dprintfx(D_ALWAYS,
           "%s: refusing %s from %s: only a daemon of a cluster machine may use the configuration service.\n",
           dprintf_command(), what,
           peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer");
  return 1;
}
