/*
 * Keeps the books of a connection pool under one mutex and does the slow work, opening and
 * closing, outside it. A slot is reserved by raising open_ before the lock is dropped, so
 * concurrent callers can't exceed max_. Connections move from idle_ to lent_ and back, or to
 * orphans_ when the pool ends while they are out. The generation number, noted at reservation and
 * compared after opening, tells whether the pool was ended in between.
 */
#include "base_class/DBConnectionPool.h"

#include <string.h>

#include <chrono>

#include "base_class/DBConnection.h"
#include "util/Debug.h"

namespace {

// explicit_bzero is used because the compiler may drop a plain memset of memory about to be
// discarded; clear() alone would leave the bytes in the buffer.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

class SCOPED_CAPABILITY Locked {
 public:
  explicit Locked(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Locked() RELEASE() { m_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Mutex& m_;
};

// Deleting a connection disconnects it, which can be slow, so callers collect the pointers under
// the lock and call this after releasing it.
void closeAll(std::vector<DBConnection*>& v) {
  for (DBConnection* c : v) delete c;
  v.clear();
}

}  // namespace

DBConnectionPool* DBConnectionPool::Instance() {
  static DBConnectionPool* pool = new DBConnectionPool;  // lives until exit
  return pool;
}

DBConnectionPool::DBConnectionPool() = default;

DBConnectionPool::~DBConnectionPool() {
  terminate();
  // A connection still lent when its pool goes is the owner's to delete.
  wipe(settings_.password);
}

int DBConnectionPool::init(const char* dsn, const char* user, const char* password, const char* schema,
                           int minConnections, int maxConnections, ErrorHandler onError, void* arg) {
  std::vector<DBConnection*> to_close;
  Settings s;
  int want;
  int generation;
  {
    Locked g(lock_);
    terminateLocked(&to_close);
    generation = generation_;
    settings_.dsn = dsn;
    settings_.user = user;
    settings_.schema = schema ? schema : user;
    // Wiped before the assignment, which could otherwise move to a new buffer or leave the tail of
    // a longer old password behind.
    wipe(settings_.password);
    if (password) settings_.password = password;
    settings_.on_error = onError;
    settings_.arg = arg;
    // A minimum of 0 becomes 1, and a maximum below the minimum is raised to it: 3 and 2 give 3
    // and 3.
    want = minConnections < 1 ? 1 : minConnections;
    max_ = maxConnections < want ? want : maxConnections;
    ready_ = true;
    // All slots are taken before the first connect. With a minimum of 2 and a maximum of 4,
    // getConnection() calls running meanwhile can open only two more.
    open_ += want;
    s = settings_;
  }
  closeAll(to_close);
  dprintfx(D_FULLDEBUG, "%s: Opening %d (at most %d) connections to %s as user %s, password ********.\n",
           __PRETTY_FUNCTION__, want, max_, s.dsn.c_str(), s.user.c_str());
  int opened = 0;
  for (int k = 0; k < want; ++k) {
    int id;
    {
      Locked g(lock_);
      id = next_id_++;
    }
    DBConnection* c = open(s, id);
    bool stale = false;
    {
      Locked g(lock_);
      if (!c) {
        --open_;
        continue;
      }
      // Another init() or terminate() ran during the connect, so this connection may have outdated
      // settings and must not enter idle_.
      if (generation_ != generation) {
        --open_;
        stale = true;
      } else {
        ++opened;
        idle_.push_back(c);
        returned_.signal();
      }
    }
    if (stale) delete c;
  }
  wipe(s.password);
  if (opened == 0) {
    dprintfx(D_ALWAYS, "%s: No connection to %s could be opened.\n", __PRETTY_FUNCTION__, s.dsn.c_str());
  }
  return opened;
}

// Works on a copy of the settings and runs without the lock, so a slow connect or error handler
// doesn't block other threads. The handler is called before the delete because the diagnostic text
// belongs to the connection.
DBConnection* DBConnectionPool::open(const Settings& s, int id) {
  DBConnection* c = new DBConnection(nullptr, true, id);
  int rc = c->connect(s.dsn.c_str(), s.user.c_str(), s.password.c_str(), s.schema.c_str());
  if (rc == 0 || rc == 1) return c;
  if (s.on_error) s.on_error(s.dsn.c_str(), c->lastError(), s.arg);
  delete c;
  return nullptr;
}

int DBConnectionPool::availableCount() {
  Locked g(lock_);
  return static_cast<int>(idle_.size());
}

int DBConnectionPool::openCount() {
  Locked g(lock_);
  return open_;
}

DBConnection* DBConnectionPool::getConnection(int wait_ms) {
  // The deadline is fixed once, so repeated wake-ups that yield nothing don't prolong the wait. A
  // negative wait counts as 0.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  Settings s;
  int id;
  int generation;
  {
    Locked g(lock_);
    for (;;) {
      if (!ready_) {
        dprintfx(D_ALWAYS, "%s: The connection pool is not initialised.\n", __PRETTY_FUNCTION__);
        return nullptr;
      }
      if (!idle_.empty()) {
        DBConnection* c = idle_.back();
        idle_.pop_back();
        lent_.insert(c);
        return c;
      }
      // Leaves the loop with the lock still held, so the free slot seen here is the one reserved
      // below.
      if (open_ < max_) break;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        dprintfx(D_ALWAYS, "%s: All %d connections to %s are in use.\n", __PRETTY_FUNCTION__, max_,
                 settings_.dsn.c_str());
        return nullptr;
      }
      // A wake-up promises nothing: another thread may have taken the connection, or the pool may
      // have ended, so the loop tests everything again.
      returned_.timedwait(lock_, static_cast<int>(left.count()));
    }
    ++open_;  // reserves the slot while the connection is opened unlocked
    id = next_id_++;
    generation = generation_;
    s = settings_;
  }
  DBConnection* c = open(s, id);
  wipe(s.password);
  Locked g(lock_);
  if (!c) {
    --open_;
    // The failed attempt frees its slot, so one waiter can try to open a connection itself.
    returned_.signal();
    return nullptr;
  }
  if (generation_ != generation) {
    // The pool was ended or re-aimed meanwhile: the caller still gets a usable
    // connection, which is closed when it comes back.
    --open_;
    orphans_.insert(c);
    return c;
  }
  lent_.insert(c);
  return c;
}

void DBConnectionPool::releaseConnection(DBConnection* c) {
  if (!c) return;
  // A lender's unfinished transaction never reaches the next borrower.
  if (c->isConnected() && !c->autoCommit()) {
    c->endTransaction(false);
    c->setAutoCommit(true);
  }
  bool close = false;
  {
    Locked g(lock_);
    if (lent_.erase(c)) {
      // Tested after the rollback above, so a link that it marked as broken is closed, not lent
      // again.
      if (c->isBroken() || !c->isConnected()) {
        --open_;
        close = true;
      } else {
        idle_.push_back(c);
      }
      // Useful in both cases: a waiter finds either an idle connection or a free slot.
      returned_.signal();
    } else if (orphans_.erase(c)) {
      // terminateLocked() or getConnection() already took an orphan out of open_, so the count
      // stays as it is.
      close = true;
    } else {
      dprintfx(D_ALWAYS, "%s: Connection %d does not belong to this pool; it is left alone.\n",
               __PRETTY_FUNCTION__, c->id());
      return;
    }
  }
  if (close) delete c;
}

void DBConnectionPool::terminate() {
  std::vector<DBConnection*> to_close;
  {
    Locked g(lock_);
    terminateLocked(&to_close);
  }
  closeAll(to_close);
}

// REQUIRES: lock_ is held. Only idle and lent connections leave open_ here; a slot reserved for a
// connection still being opened is given back by its opener, which sees the changed generation_.
// The broadcast wakes all waiters so that they notice ready_ is false.
void DBConnectionPool::terminateLocked(std::vector<DBConnection*>* to_close) {
  to_close->insert(to_close->end(), idle_.begin(), idle_.end());
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
  for (DBConnection* c : lent_) orphans_.insert(c);
  open_ -= static_cast<int>(lent_.size());
  lent_.clear();
  ready_ = false;
  ++generation_;
  returned_.broadcast();
}
