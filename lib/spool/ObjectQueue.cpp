#include "spool/ObjectQueue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Frees a prepared statement on every path out of an operation.
struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

bool prepare(sqlite3* db, const char* sql, Statement& s) {
  return sqlite3_prepare_v2(db, sql, -1, &s.st, nullptr) == SQLITE_OK;
}

// Writes one row, replacing one of the same key or not; the SQLite result.
int write_row(sqlite3* db, bool replace, const string& kind, int key, const string& id, const std::string& bytes) {
  Statement s;
  const char* sql = replace ? "INSERT OR REPLACE INTO objects (kind, key, id, data) VALUES (?, ?, ?, ?)"
                            : "INSERT INTO objects (kind, key, id, data) VALUES (?, ?, ?, ?)";
  if (!prepare(db, sql, s)) return SQLITE_ERROR;
  sqlite3_bind_text(s.st, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s.st, 2, key);
  sqlite3_bind_text(s.st, 3, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s.st, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return sqlite3_step(s.st);
}
}  // namespace

ObjectQueue::ObjectQueue(const char* kind, const char* spool_dir, int flags, int mode, ErrorCallback on_error)
    : kind_(kind), flags_(flags), mode_(mode), on_error_(on_error) {
  next_key_ = string("CvObject.") + kind + ".next";
  dir_ = spool_dir ? spool_dir : ".";
  path_ = dir_ + "/" + kDatabaseName;
  Guard g(this);
  // A spool that cannot be opened now is reported by the first operation.
  openLocked(nullptr);
}

ObjectQueue::~ObjectQueue() {
  close();
}

void ObjectQueue::close() {
  std::lock_guard<std::mutex> g(mutex_);
  closed_ = true;
  // Numbers of the last block not handed out go back, so a clean close
  // leaves no gap.
  if (db_ && cached_next_ < cached_limit_) writeCounterLocked(cached_next_);
  cached_next_ = cached_limit_ = 0;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void ObjectQueue::setNextIDKey(const char* name) {
  Guard g(this);
  next_key_ = name;
}

ObjectQueue::Guard::Guard(ObjectQueue* q) : q_(q) {
  q_->mutex_.lock();
}

ObjectQueue::Guard::~Guard() {
  const char* op = q_->failed_op_;
  q_->failed_op_ = nullptr;
  ErrorCallback cb = q_->on_error_;
  q_->mutex_.unlock();
  // Outside the mutex: the callback may block on the caller's locks (and
  // mail), while threads holding those locks may be waiting for this queue.
  if (op && cb) cb(op);
}

void ObjectQueue::fail(const char* op) {
  logFailure(op);
  if (!failed_op_) failed_op_ = op;
}

bool ObjectQueue::execLocked(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ObjectQueue::injectedFailure() {
  const char* flag = getenv("CORVA_TEST_SPOOL_FAIL");
  if (!flag || !*flag) return false;
  struct stat st;
  return stat(flag, &st) == 0;
}

bool ObjectQueue::spoolWritable(const std::string& dir) {
  return !injectedFailure() && access(dir.c_str(), W_OK) == 0;
}

bool ObjectQueue::injectFailure(const char* op) {
  if (!injectedFailure()) return false;
  dprintfx(D_ALWAYS, "%s: spool failure injected by CORVA_TEST_SPOOL_FAIL\n", op);
  if (!failed_op_) failed_op_ = op;
  return true;
}

bool ObjectQueue::openLocked(const char* op) {
  if (closed_) return false;
  if (op && injectFailure(op)) return false;
  if (db_) return true;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT || !(flags_ & O_CREAT)) {
      if (op) fail(op);
      return false;
    }
    // Created here rather than by SQLite so that the mode is exactly the one
    // asked for; SQLite gives its journal files the database file's mode.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT, mode_);
    if (fd < 0) {
      if (op) fail(op);
      return false;
    }
    int ok = fchmod(fd, static_cast<mode_t>(mode_));
    ::close(fd);
    if (ok != 0) {
      if (op) fail(op);
      return false;
    }
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    if (op) fail(op);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 10000);
  bool ok = execLocked("PRAGMA journal_mode=WAL") && execLocked("PRAGMA synchronous=FULL") &&
            execLocked(
                "CREATE TABLE IF NOT EXISTS objects (kind TEXT NOT NULL, key INTEGER NOT NULL, id TEXT NOT "
                "NULL, data BLOB NOT NULL, PRIMARY KEY (kind, key))") &&
            execLocked("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  if (!ok) {
    if (op) fail(op);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

int ObjectQueue::readCounterLocked(int& value) {
  Statement s;
  if (!prepare(db_, "SELECT value FROM counters WHERE name = ?", s)) return -1;
  sqlite3_bind_text(s.st, 1, next_key_.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_ROW) {
    value = sqlite3_column_int(s.st, 0);
    return 0;
  }
  if (rc != SQLITE_DONE) return -1;
  value = 1;
  return 0;
}

int ObjectQueue::writeCounterLocked(int value) {
  Statement s;
  if (!prepare(db_, "INSERT OR REPLACE INTO counters (name, value) VALUES (?, ?)", s)) return -1;
  sqlite3_bind_text(s.st, 1, next_key_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s.st, 2, value);
  return sqlite3_step(s.st) == SQLITE_DONE ? 0 : -1;
}

int ObjectQueue::setNextID(int id) {
  Guard g(this);
  if (!openLocked("ObjectQueue::setNextID")) return -1;
  if (writeCounterLocked(id) != 0) {
    fail("ObjectQueue::setNextID");
    return -1;
  }
  cached_next_ = cached_limit_ = 0;
  return 1;
}

int ObjectQueue::getNextID() {
  Guard g(this);
  const char* op = "ObjectQueue::getNextID";
  if (closed_) return -1;
  if (injectFailure(op)) return -1;
  if (cached_next_ < cached_limit_) return cached_next_++;
  if (!openLocked(op)) return -1;
  if (!execLocked("BEGIN IMMEDIATE")) {
    fail(op);
    return -1;
  }
  // Numbers are taken from the spool a block at a time; the counter on disk
  // is always past every number handed out, so none is ever given twice.
  int id = 0;
  if (readCounterLocked(id) != 0 || writeCounterLocked(id + kIdBlock) != 0 || !execLocked("COMMIT")) {
    fail(op);
    execLocked("ROLLBACK");
    return -1;
  }
  cached_next_ = id;
  cached_limit_ = id + kIdBlock;
  return cached_next_++;
}

int ObjectQueue::storeRecord(const char* op, int key, const string& id, const std::string& bytes) {
  return groupWrite(op, [&](bool& failed) {
    if (write_row(db_, true, kind_, key, id, bytes) == SQLITE_DONE) return 0;
    failed = true;
    return -1;
  });
}

int ObjectQueue::addRecord(const char* op, int key, const string& id, const std::string& bytes) {
  return groupWrite(op, [&](bool& failed) {
    if (write_row(db_, false, kind_, key, id, bytes) == SQLITE_DONE) return 0;
    // A failed constraint undoes only this statement, not the group's
    // transaction.
    if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_CONSTRAINT) return 1;
    failed = true;
    return -1;
  });
}

int ObjectQueue::replaceRecord(const char* op, int key, const string& id, const std::string& bytes) {
  return groupWrite(op, [&](bool& failed) {
    Statement s;
    if (!prepare(db_, "UPDATE objects SET id = ?, data = ? WHERE kind = ? AND key = ?", s)) {
      failed = true;
      return -1;
    }
    sqlite3_bind_text(s.st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s.st, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 3, kind_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.st, 4, key);
    if (sqlite3_step(s.st) != SQLITE_DONE) {
      failed = true;
      return -1;
    }
    // Not stored before: nothing to update, which the caller must hear of.
    if (sqlite3_changes(db_) == 0) {
      dprintfx(D_ALWAYS, "%s: no object with key %d in the spool\n", op, key);
      return -1;
    }
    return 0;
  });
}

int ObjectQueue::removeRecord(const char* op, int key) {
  return groupWrite(op, [&](bool& failed) {
    Statement s;
    if (!prepare(db_, "DELETE FROM objects WHERE kind = ? AND key = ?", s)) {
      failed = true;
      return -1;
    }
    sqlite3_bind_text(s.st, 1, kind_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.st, 2, key);
    if (sqlite3_step(s.st) != SQLITE_DONE) {
      failed = true;
      return -1;
    }
    return 0;
  });
}

int ObjectQueue::groupWrite(const char* op, const std::function<int(bool& failed)>& body) {
  Write w;
  w.op = op;
  w.body = &body;
  {
    // The write joins its group while the thread control is still held, so
    // the spool takes the writes in the order their callers made their bytes
    // (no other holder of the control runs between the two). The mutex is
    // held only for a moment here and never while waiting for the control.
    std::lock_guard<std::mutex> g(group_mutex_);
    pending_.push_back(&w);
  }
  {
    // The commit waits for the disk, and the writes of other threads join
    // the next group meanwhile: none of it holds the thread control.
    Thread::BlockingSection wait;
    std::unique_lock<std::mutex> g(group_mutex_);
    while (!w.done) {
      if (committing_) {
        group_done_.wait(g);
        continue;
      }
      // No group is being committed: this thread commits every write that
      // is waiting, its own among them.
      committing_ = true;
      std::vector<Write*> group;
      group.swap(pending_);
      g.unlock();
      commitGroup(group);
      g.lock();
      committing_ = false;
      for (Write* x : group) x->done = true;
      group_done_.notify_all();
    }
  }
  // As for every operation, the callback runs with the queue free.
  if (w.failed && on_error_) on_error_(op);
  return w.result;
}

void ObjectQueue::logFailure(const char* op) {
  if (db_) {
    dprintfx(D_ALWAYS, "%s: spool database %s: %s\n", op, path_.c_str(), sqlite3_errmsg(db_));
  } else {
    dprintfx(D_ALWAYS, "%s: spool database %s cannot be opened\n", op, path_.c_str());
  }
}

void ObjectQueue::commitGroup(const std::vector<Write*>& group) {
  std::lock_guard<std::mutex> g(mutex_);
  auto fail_all = [&](bool log) {
    for (Write* w : group) {
      if (log) logFailure(w->op);
      w->result = -1;
      w->failed = true;
    }
  };
  // A closed queue answers -1 without touching the spool or calling back.
  if (closed_) return;
  if (injectedFailure()) {
    for (Write* w : group) dprintfx(D_ALWAYS, "%s: spool failure injected by CORVA_TEST_SPOOL_FAIL\n", w->op);
    fail_all(false);
    return;
  }
  if (!openLocked(group.front()->op)) {
    // The first write's failure is logged as it was found; the rest share it.
    failed_op_ = nullptr;
    for (Write* w : group)
      if (w != group.front()) logFailure(w->op);
    fail_all(false);
    return;
  }
  if (group.size() == 1) {
    // One write is a transaction of its own.
    Write* w = group.front();
    w->result = (*w->body)(w->failed);
    if (w->failed) logFailure(w->op);
    return;
  }
  if (!execLocked("BEGIN IMMEDIATE")) {
    fail_all(true);
    return;
  }
  bool lost = false;  // the transaction was undone under a write
  for (Write* w : group) {
    w->result = (*w->body)(w->failed);
    if (w->failed) logFailure(w->op);
    if (sqlite3_get_autocommit(db_)) {
      lost = true;
      break;
    }
  }
  if (lost || !execLocked("COMMIT")) {
    // Nothing of the group is kept: each of its writes fails.
    if (!lost) fail_all(true);
    execLocked("ROLLBACK");
    if (lost) fail_all(false);
  }
}

int ObjectQueue::hasRecord(const char* op, int key) {
  Guard g(this);
  if (!openLocked(op)) return -1;
  Statement s;
  if (!prepare(db_, "SELECT 1 FROM objects WHERE kind = ? AND key = ?", s)) {
    fail(op);
    return -1;
  }
  sqlite3_bind_text(s.st, 1, kind_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s.st, 2, key);
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) return 0;
  fail(op);
  return -1;
}

int ObjectQueue::scanRecords(const char* op, const std::function<void(int, const std::string&)>& fn) {
  std::vector<std::pair<int, std::string>> rows;
  {
    Guard g(this);
    if (!openLocked(op)) return -1;
    Statement s;
    if (!prepare(db_, "SELECT key, data FROM objects WHERE kind = ? ORDER BY key", s)) {
      fail(op);
      return -1;
    }
    sqlite3_bind_text(s.st, 1, kind_.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(s.st, 1);
      int n = sqlite3_column_bytes(s.st, 1);
      rows.emplace_back(sqlite3_column_int(s.st, 0), std::string(static_cast<const char*>(p), n));
    }
    if (rc != SQLITE_DONE) {
      fail(op);
      return -1;
    }
  }
  // Outside the lock, so that a callback may use the queue.
  for (auto& r : rows) fn(r.first, r.second);
  return static_cast<int>(rows.size());
}

int ObjectQueue::newKeyLocked(int& key) {
  Statement s;
  if (!prepare(db_, "SELECT COALESCE(MAX(key), 0) + 1 FROM objects WHERE kind = ?", s)) return -1;
  sqlite3_bind_text(s.st, 1, kind_.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.st) != SQLITE_ROW) return -1;
  key = sqlite3_column_int(s.st, 0);
  return 0;
}

namespace {
// Runs body inside one immediate transaction; commits when it answers 0.
template <typename Body>
int in_transaction(sqlite3* db, Body body) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
  if (body() != 0 || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return -1;
  }
  return 0;
}

int insert_row(sqlite3* db, const string& kind, int key, const string& id, const std::string& bytes) {
  return write_row(db, false, kind, key, id, bytes) == SQLITE_DONE ? 0 : -1;
}
}  // namespace

int ObjectQueue::insertRecord(const char* op, int& key, const string& id, const std::string& bytes) {
  Guard g(this);
  if (!openLocked(op)) return -1;
  int k = 0;
  int rc = in_transaction(db_, [&] { return newKeyLocked(k) == 0 ? insert_row(db_, kind_, k, id, bytes) : -1; });
  if (rc != 0) {
    fail(op);
    return -1;
  }
  key = k;
  return 0;
}

int ObjectQueue::storeNamedRecord(const char* op, const string& id, const std::string& bytes) {
  Guard g(this);
  if (!openLocked(op)) return -1;
  int rc = in_transaction(db_, [&] {
    Statement s;
    if (!prepare(db_, "UPDATE objects SET data = ? WHERE kind = ? AND id = ?", s)) return -1;
    sqlite3_bind_blob(s.st, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 2, kind_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 3, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.st) != SQLITE_DONE) return -1;
    if (sqlite3_changes(db_) > 0) return 0;
    int k = 0;
    return newKeyLocked(k) == 0 ? insert_row(db_, kind_, k, id, bytes) : -1;
  });
  if (rc != 0) {
    fail(op);
    return -1;
  }
  return 0;
}

namespace {
// Deletes this kind's row of that id, or every row of the kind (no id).
bool delete_rows(sqlite3* db, const string& kind, const string* id) {
  Statement s;
  if (!prepare(db, id ? "DELETE FROM objects WHERE kind = ? AND id = ?" : "DELETE FROM objects WHERE kind = ?", s))
    return false;
  sqlite3_bind_text(s.st, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
  if (id) sqlite3_bind_text(s.st, 2, id->c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.st) == SQLITE_DONE;
}
}  // namespace

int ObjectQueue::removeNamedRecord(const char* op, const string& id) {
  Guard g(this);
  if (!openLocked(op)) return -1;
  if (delete_rows(db_, kind_, &id)) return 0;
  fail(op);
  return -1;
}

int ObjectQueue::clearRecords(const char* op) {
  Guard g(this);
  if (!openLocked(op)) return -1;
  if (delete_rows(db_, kind_, nullptr)) return 0;
  fail(op);
  return -1;
}

namespace {
bool read_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

uint32_t be32(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
}  // namespace

int ObjectQueue::scanOldRecords(const char* op, const char* base,
                                const std::function<bool(int, const std::string&)>& fn, int& id) {
  std::string pag_path = dir_ + "/" + base + ".pag";
  std::string dir_path = dir_ + "/" + base + ".dir";
  int rc = 0;
  long next = 1;
  std::string dir_text;
  if (read_file(dir_path, dir_text)) {
    char* end = nullptr;
    long v = strtol(dir_text.c_str(), &end, 10);
    if (end != dir_text.c_str() && v > next && v < INT32_MAX - 1) next = v;
  } else if (errno != ENOENT) {
    dprintfx(D_ALWAYS, "%s: cannot read %s: %s\n", op, dir_path.c_str(), strerror(errno));
    rc = -1;
  }
  std::string pag;
  if (!read_file(pag_path, pag)) {
    if (errno != ENOENT) {
      dprintfx(D_ALWAYS, "%s: cannot read %s: %s\n", op, pag_path.c_str(), strerror(errno));
      rc = -1;
    }
    pag.clear();
  }
  size_t at = 0;
  while (at < pag.size()) {
    if (pag.size() - at < 8) {
      dprintfx(D_ALWAYS, "%s: %s ends inside a record header\n", op, pag_path.c_str());
      rc = -1;
      break;
    }
    uint32_t key = be32(pag, at);
    uint32_t len = be32(pag, at + 4);
    at += 8;
    if (len > pag.size() - at) {
      dprintfx(D_ALWAYS, "%s: the record with key %u in %s is cut short\n", op, key, pag_path.c_str());
      rc = -1;
      break;
    }
    if (key < INT32_MAX - 1 && static_cast<long>(key) + 1 > next) next = static_cast<long>(key) + 1;
    if (!fn(static_cast<int>(key), pag.substr(at, len))) rc = -1;
    at += len;
  }
  id = static_cast<int>(next + 1);
  return rc;
}

void ObjectQueue::releaseDecoded(Element* e) {
  release_element(e);
}

bool ObjectQueue::encodeObject(Element* e, std::string& out) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(kSpoolRouteFlag);
  Element* p = e;
  if (!s.route(p) || !s.endofrecord(1)) return false;
  out = buf->bytes();
  return true;
}

Element* ObjectQueue::decodeObject(const std::string& bytes) {
  CvStream d(new BufferFileDesc(bytes));
  d.decode();
  d.routeFlag(kSpoolRouteFlag);
  Element* e = nullptr;
  if (!Element::route_decode(d, e)) return nullptr;
  return e;
}
