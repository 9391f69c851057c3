// FairShareHashtable is a named table of fair-share records, found by name,
// with its own read/write lock.
//
// Ownership: the table owns its FairShareData records; do_clear deletes them
// and do_add copies the other table's records in (the other table keeps its
// own). Pointers handed out by find stay valid until the next operation that
// changes the table.
//
// Locking: clear, clear_db, add, clear_db_and_add, update_all and the
// destructor each hold the table's lock for write for the whole operation and
// trace it (lock category D_LOCKING; lock-log records under D_LOCKLOG). The
// do_* operations and find take no lock: REQUIRES the caller holds the lock
// for write (or has the table to itself). The lock is not recursive.
// The other table of an add is read without its lock: REQUIRES nobody changes
// it meanwhile.
//
// Wire: the table's name travels as field CV_VarFairShareHashtableName (the
// field number, then a framed string), see routeName; its records as
// CV_VarFairShareHashtableSize (the number, then a framed int count) followed
// by one CV_VarFairShareHashtableRecord per record (the number, then the
// record's name, used shares and time stamp as plain XDR), see routeRecords.
//
// Failures: none are reported; allocation failure throws std::bad_alloc with
// the lock released. The routing operations answer 0 on a failed or
// malformed stream.
//
// The to-be-sent mark says that the table's records still have to reach the
// central manager; it is read and written atomically, without the lock.
#pragma once

#include <atomic>
#include <functional>

#include "FairShare/FairShareData.h"
#include "sdo/FieldIdentifiers.h"
#include "thread/Semaphore.h"
#include "util/Hashtable.h"
#include "util/String.h"

class CvStream;
class FairShareQueue;

constexpr CV_Specification CV_VarFairShareHashtableName = 108001;
constexpr CV_Specification CV_VarFairShareHashtableSize = 108002;
constexpr CV_Specification CV_VarFairShareHashtableRecord = 108003;

class FairShareHashtable {
 public:
  typedef Hashtable<string, FairShareData*, hashfunction<string>, std::equal_to<string>> Table;

  // A null name gives "NewTable".
  explicit FairShareHashtable(const char* name);
  FairShareHashtable(const FairShareHashtable&) = delete;
  FairShareHashtable& operator=(const FairShareHashtable&) = delete;
  virtual ~FairShareHashtable();

  // The label names the caller in the traces; null stands for the operation's
  // own full name. The do_* operations receive the label as given.
  void clear(const char* label);
  void clear_db(const char* label);
  void add(FairShareHashtable* other, const char* label);
  void clear_db_and_add(FairShareHashtable* other, const char* label);
  // Charges this table with the records of charge: each record's used
  // shares are added to those of this table's record of the same name (a
  // new name starts from 0), and charge is left holding the new totals, so
  // that it can be sent on as this table's present state of those names.
  // A null charge, or this table, changes nothing. charge must not be
  // shared meanwhile.
  void accumulate(FairShareHashtable* charge, const char* label);
  // Brings every record up to date at time t (0 = now) and, when the table
  // has a spool queue, writes every record to it.
  void update_all(const char* label, long t);
  // Replaces the table's records with those of its spool queue. False when
  // the table has no queue or the queue cannot be read (the table is then
  // left as it was).
  bool readFairShareQueue();
  // Logs the table and each of its records under D_FAIRSHARE, headed by
  // label; takes the lock (for write) only when that category is on.
  void print(const char* label);

  // REQUIRES: the lock held for write. Deletes every record; with clear_db
  // they also go from the table's spool queue, when it has one.
  void do_clear(const char* label, bool clear_db);
  // REQUIRES: the lock held for write. Copies every record of other in; a
  // record of the same name is replaced. A null other, or this table, adds
  // nothing.
  void do_add(FairShareHashtable* other, const char* label);
  // REQUIRES: the lock held for write. Takes data over, replacing (and
  // deleting) a record of the same name. Null is ignored.
  void do_insert(FairShareData* data);
  // REQUIRES: the lock held (either mode). The record of that name, or null.
  FairShareData* find(const char* name);

  // Encoding writes name as the name field; decoding reads the name field
  // into name (0, with name as far as it was read, when the stream holds no
  // name field). Traces the field under D_ROUTE, or reports the failure
  // (catalogue set 32, number 2), naming function.
  static int routeName(CvStream& s, string& name, const char* function);
  // Encoding writes a copy of the records taken under the lock (the stream
  // is written without it). Decoding reads every record first and then,
  // under the lock, adds them (replacing same-named ones); a stream that
  // fails, or holds more than kMaxRoutedRecords, an unnamed record or a
  // foreign field, adds nothing and answers 0.
  int routeRecords(CvStream& s);
  static constexpr int kMaxRoutedRecords = 1 << 20;

  bool waitToBeSent() const { return wait_to_be_sent.load(); }
  // Sets the mark and logs "FAIRSHARE: wait_to_be_sent is set to ..." under
  // D_FAIRSHARE.
  void setWaitToBeSent(bool on);

  int size() const { return static_cast<int>(table.size()); }
  const string& getName() const { return name; }
  Semaphore& getLock() { return lock; }
  // Where the daemon holds the table's spool queue; null until it is set.
  FairShareQueue** getFairShareQueue() const { return fairShareQueue; }
  void setFairShareQueue(FairShareQueue** q) { fairShareQueue = q; }

 private:
  class WriteHold;

  string name;
  Table table;
  Semaphore lock;
  FairShareQueue** fairShareQueue;
  std::atomic<bool> wait_to_be_sent{false};
};
