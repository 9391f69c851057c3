// ObjectQueue is a persistent queue of framework objects in the spool
// directory. Every queue of a daemon shares one SQLite database there
// ("cvr_spool.db", WAL journal); each queue keeps its own rows, told apart by
// the queue's kind name. An object is stored as its XDR record (route word
// kSpoolRouteFlag) under an int key and its id text.
//
// Durability: every operation is one transaction, and the database runs with
// full synchronisation, so a store that answered 0 survives the death of the
// process (and of the machine).
//
// Files are created with the mode given at construction whatever the
// process's umask is. open flags follow open(2): without O_CREAT a missing
// database is not created.
//
// Failures: an operation that cannot read or write the spool calls the error
// callback with the operation's name (e.g. "JobQueue::store") and answers a
// negative value; it never throws. A queue whose database could not be opened
// retries the open on every operation.
//
// Test hook: while the environment variable CORVA_TEST_SPOOL_FAIL names a
// file that exists, every operation fails as if the spool could not be
// written (the error callback is told) and spoolWritable() answers false,
// so that the spool failure handling can be shown without a broken disk.
// Unset, the hook does nothing.
//
// Thread safety: all operations are serialised by the queue's own mutex.
// The writes of one row (storeRecord, addRecord, replaceRecord,
// removeRecord) are committed in groups: writes that arrive while a commit
// is in progress wait for it, and the next of them commits them all in one
// transaction with one sync. Each answers once its own row is durable; a
// group whose commit fails fails each of its writes (each calls the error
// callback), and none of them is kept. A group write gives the framework's
// thread control up while it waits and commits, and takes it again before
// it answers: its caller must hold no lock that a thread holding the
// control may block on without giving the control up.
// The error callback runs on the failing operation's thread once that mutex
// is released, never under it: the daemon's callback waits on its own locks
// and sends mail, and other threads must meanwhile be able to use the queue.
// Ownership: the queue owns its database handle; objects handed to store are
// only read; objects handed to scan callbacks belong to the callback.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/String.h"

struct sqlite3;
class Element;

class ObjectQueue {
 public:
  typedef void (*ErrorCallback)(const char* operation);
  // The route word of spool records.
  static constexpr unsigned kSpoolRouteFlag = 0x26000000u;
  static constexpr const char* kDatabaseName = "cvr_spool.db";

  // kind names the queue's rows (e.g. "Job"); the next-id key defaults to
  // "CvObject.<kind>.next".
  ObjectQueue(const char* kind, const char* spool_dir, int flags, int mode, ErrorCallback on_error);
  virtual ~ObjectQueue();
  ObjectQueue(const ObjectQueue&) = delete;
  ObjectQueue& operator=(const ObjectQueue&) = delete;

  // Closes the database for good, once the operation in progress is over
  // (the unused ids go back as in a clean close). Every operation after it
  // answers -1 without touching the spool or calling the error callback. A
  // daemon closes its queues at shutdown rather than deleting them: its
  // worker threads may still be in an operation or about to begin one.
  void close();

  void setNextIDKey(const char* name);
  const string& nextIDKey() const { return next_key_; }
  // Sets the next id getNextID hands out; 0 or negative on failure.
  int setNextID(int id);
  // Hands out the next id (starting at 1); -1 on failure. Ids are reserved
  // in the spool a block at a time, so a number is never handed out twice,
  // also across a crash (which may leave a gap); a clean close gives the
  // unused rest of the block back.
  int getNextID();

  // Raw record operations, under the operation name op for the callback.
  // storeRecord inserts or replaces; answers 0, or -1.
  int storeRecord(const char* op, int key, const string& id, const std::string& bytes);
  // addRecord only adds a row: 1 (and nothing written) when the key is
  // taken already, 0 when added, -1 on failure.
  int addRecord(const char* op, int key, const string& id, const std::string& bytes);
  // replaceRecord only replaces an existing row; -1 when there is none.
  int replaceRecord(const char* op, int key, const string& id, const std::string& bytes);
  // Answers 0 when the row was removed or absent, -1 on failure.
  int removeRecord(const char* op, int key);
  // 1 when a row of that key is there, 0 when none is, -1 on failure.
  int hasRecord(const char* op, int key);
  // Calls fn once per row in key order; answers the number of rows, or -1.
  int scanRecords(const char* op, const std::function<void(int key, const std::string& bytes)>& fn);
  // Inserts a row under a new key (one above the highest of the queue's
  // rows), which it leaves in key; 0, or -1.
  int insertRecord(const char* op, int& key, const string& id, const std::string& bytes);
  // Rows found by their id text instead of their key: storeNamedRecord
  // replaces the row of that id, or inserts one under a new key; 0, or -1.
  int storeNamedRecord(const char* op, const string& id, const std::string& bytes);
  // 0 when the row was removed or absent, -1 on failure.
  int removeNamedRecord(const char* op, const string& id);
  // Removes every row of the queue (its next id stays); 0, or -1.
  int clearRecords(const char* op);

  // The spool of earlier versions kept each queue as a pair of files,
  // <spool>/<base>.pag and <spool>/<base>.dir (layout in docs/spool.md).
  // Calls fn once per record of the .pag file, in file order, and answers 0
  // when every record was read, -1 when the files cannot be read or a record
  // is cut short or fn answered false for it (the rest is still read). id is
  // left one above the first number the queue may hand out again, so that
  // setNextID(id - 1) continues after every number the old spool used.
  // The files are only read; removing them is the caller's.
  int scanOldRecords(const char* op, const char* base,
                     const std::function<bool(int key, const std::string& bytes)>& fn, int& id);
  const std::string& spoolDirectory() const { return dir_; }

  // XDR record of an object, and back (null on a bad record).
  static bool encodeObject(Element* e, std::string& out);
  static Element* decodeObject(const std::string& bytes);
  // The object of a record when it is a T (reference count 0, the caller's);
  // null, with anything else decoded freed, otherwise.
  template <typename T>
  static T* decodeAs(const std::string& bytes) {
    Element* e = decodeObject(bytes);
    T* t = dynamic_cast<T*>(e);
    if (!t && e) releaseDecoded(e);
    return t;
  }
  // Hands a decoded object over to a scan's callback, or frees it when the
  // scan has none.
  template <typename T>
  static void handOver(T* t, int (*fn)(T*)) {
    if (fn)
      fn(t);
    else
      releaseDecoded(t);
  }

  const std::string& databasePath() const { return path_; }

  // Whether dir passes the spool's write-access test (access(2), W_OK);
  // false while the test hook above injects a failure.
  static bool spoolWritable(const std::string& dir);
  // Whether the test hook injects a failure now.
  static bool injectedFailure();

 protected:
  // Logs the failure of op and notes it for the error callback, which the
  // operation's Guard calls once the mutex is released.
  // REQUIRES: the mutex is held through a Guard.
  void fail(const char* op);
  static void releaseDecoded(Element* e);

 private:
  // Holds the mutex for one operation; on leaving, releases it and then
  // tells the error callback of the failure noted meanwhile, if any.
  class Guard {
   public:
    explicit Guard(ObjectQueue* q);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ObjectQueue* q_;
  };

  // One row write waiting for its group's commit. body runs on the
  // committing thread with mutex_ held, inside the group's transaction: it
  // answers the write's result and sets failed when the spool failed it.
  struct Write {
    const char* op;
    const std::function<int(bool& failed)>* body;
    int result = -1;
    bool failed = false;  // the error callback is owed
    bool done = false;    // guarded by group_mutex_
  };
  // Runs body as a write of the next group and answers its result once the
  // group is committed (or failed).
  int groupWrite(const char* op, const std::function<int(bool& failed)>& body);
  // Commits the writes of one group; takes mutex_.
  void commitGroup(const std::vector<Write*>& group);
  // Logs the spool's failure of op (the database's error, when open).
  // REQUIRES: mutex_ held.
  void logFailure(const char* op);

  bool openLocked(const char* op);
  // Notes an injected failure for the error callback; true when there is one.
  bool injectFailure(const char* op);
  int newKeyLocked(int& key);
  bool execLocked(const char* sql);
  int readCounterLocked(int& value);
  int writeCounterLocked(int value);

  std::mutex mutex_;
  // The writes waiting for the next group, and whether a group is being
  // committed; guarded by group_mutex_, which is never taken under mutex_.
  std::mutex group_mutex_;
  std::condition_variable group_done_;
  std::vector<Write*> pending_;
  bool committing_ = false;
  string kind_;
  string next_key_;
  std::string dir_;
  std::string path_;
  int flags_;
  int mode_;
  ErrorCallback on_error_;
  // The failed operation of the one in progress, for its Guard; guarded by
  // mutex_. op texts are the caller's and outlive the operation.
  const char* failed_op_ = nullptr;
  sqlite3* db_ = nullptr;
  bool closed_ = false;  // guarded by mutex_
  static constexpr int kIdBlock = 64;
  int cached_next_ = 0;   // next id of the reserved block
  int cached_limit_ = 0;  // end of the reserved block
};
