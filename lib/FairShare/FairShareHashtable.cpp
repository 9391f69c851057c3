/*
 * Keeps fair-share records in memory under one write lock, loads them from and writes them to a
 * spool queue, and routes them over a stream. Operations such as clear and accumulate take a
 * WriteHold and then call do_clear, do_add or do_insert, which take no lock themselves; the lock
 * is not recursive, so code already inside a hold must use those forms. Records enter the table
 * through do_insert, which keeps one record per name and frees the one it replaces. Input from the
 * spool or a stream is gathered in a vector first, so a failed read leaves the table unchanged.
 */
#include "FairShare/FairShareHashtable.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "job/FieldTable.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "FairShare/FairShareQueue.h"

#include "thread/LockTrace.h"
#include "util/Debug.h"

// Holds the table's lock for write between construction and destruction, with
// the table's own trace texts, which print the lock's value.
class FairShareHashtable::WriteHold {
 public:
  // Returns once lock.p() has granted the lock. The label is kept as a bare pointer and printed
  // again on release, so its text must outlive the hold.
  WriteHold(FairShareHashtable& t, const char* label, int line) : t_(t), label_(label), line_(line) {
    dprintfx(D_LOCKING, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write, value = %d\n",
             label_, t_.name.c_str(), t_.lock.value());
    loglock_event(LOCK_REQUEST, 1);
    t_.lock.p();
    dprintfx(D_LOCKING, "FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n", label_,
             t_.lock.value());
    loglock_event(LOCK_HOLD, 1);
  }
  ~WriteHold() {
    // Traced before v(), so the value printed is the one seen while the lock is still held.
    dprintfx(D_LOCKING, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", label_,
             t_.name.c_str(), t_.lock.value());
    loglock_event(LOCK_RELEASE, 2);
    t_.lock.v();
  }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  void loglock_event(LockState event, int mode) {
    if (!dprintf_flag_is_set(D_LOCKLOG)) return;
    char description[128];
    // A long table name is cut to fit: the fixed text takes 28 of the 127 usable characters, which
    // leaves 99 for the name.
    snprintf(description, sizeof description, "Lock for FairShareHashtable %s", t_.name.c_str());
    loglock(&t_.lock, event, mode, label_, line_, description);
  }

  FairShareHashtable& t_;
  const char* label_;
  int line_;
};

namespace {
const char* or_default(const char* label, const char* full_name) {
  return label ? label : full_name;
}

// The names that route reports print beside the field numbers, as in "CV_VarFairShareHashtableName
// (108001)".
const SpecificationName kFieldNames[] = {
    {CV_VarFairShareHashtableName, "CV_VarFairShareHashtableName"},
    {CV_VarFairShareHashtableSize, "CV_VarFairShareHashtableSize"},
    {CV_VarFairShareHashtableRecord, "CV_VarFairShareHashtableRecord"},
};
SpecificationRegistrar field_names(kFieldNames, sizeof kFieldNames / sizeof kFieldNames[0]);

// The field number id, then e framed. Decoding refuses another number, and
// an element of another type than e's.
int route_field(CvStream& s, CV_Specification id, Element& e) {
  // Encoding sends the number from spec; decoding overwrites spec with the number received, which
  // is then compared with id before the element is touched.
  int spec = id;
  if (!s.route(spec)) return 0;
  if (s.decoding() && spec != id) return 0;
  return s.route(e);
}

// Name, used shares, stamp is the wire order. Both directions run through this one function, so a
// change here alters what is sent and what is accepted together.
int route_record(CvStream& s, string& name, double& used, int64_t& stamp) {
  int spec = CV_VarFairShareHashtableRecord;
  if (!s.route(spec)) return 0;
  if (s.decoding() && spec != CV_VarFairShareHashtableRecord) return 0;
  return s.route(name) && s.route(used) && s.route(stamp);
}
}  // namespace

FairShareHashtable::FairShareHashtable(const char* table_name)
    : name(table_name ? table_name : "NewTable"),
      table(19),
      lock(1, 0, Semaphore::SEM_DEFAULT),
      fairShareQueue(nullptr) {
  dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", name.c_str());
}

FairShareHashtable::~FairShareHashtable() {
  // Declared before the hold, because locals are destroyed in reverse order and the hold still
  // prints this text when it releases the lock.
  string label = name + " Destructor";
  WriteHold hold(*this, label.c_str(), __LINE__);
  do_clear(label.c_str(), false);
}

void FairShareHashtable::clear(const char* label) {
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::clear(const char*)"), __LINE__);
  do_clear(label, false);
}

void FairShareHashtable::clear_db(const char* label) {
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::clear_db(const char*)"), __LINE__);
  do_clear(label, true);
}

void FairShareHashtable::add(FairShareHashtable* other, const char* label) {
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::add(FairShareHashtable*, const char*)"),
                 __LINE__);
  do_add(other, label);
}

// One hold spans both steps, so no other holder of the lock finds the table empty in between.
// do_add changes memory alone; update_all is what writes records to the queue.
void FairShareHashtable::clear_db_and_add(FairShareHashtable* other, const char* label) {
  WriteHold hold(
      *this, or_default(label, "void FairShareHashtable::clear_db_and_add(FairShareHashtable*, const char*)"),
      __LINE__);
  do_clear(label, true);
  do_add(other, label);
}

void FairShareHashtable::accumulate(FairShareHashtable* charge, const char* label) {
  // With this table as its own charge, each record would be doubled and then freed by do_insert
  // while the loop is still using it.
  if (!charge || charge == this) return;
  WriteHold hold(*this,
                 or_default(label, "void FairShareHashtable::accumulate(FairShareHashtable*, const char*)"),
                 __LINE__);
  for (auto& node : charge->table) {
    FairShareData* c = node._value;
    if (!c) continue;
    // The total is formed in charge first and then copied here. If the table holds 5 for a name
    // and charge holds 2, both end with 7, and the table's record takes over the time stamp from
    // charge.
    if (FairShareData* held = find(c->getName().c_str()))
      c->setUsedShares(c->getUsedShares() + held->getUsedShares());
    // The table gets its own copy, since charge goes on owning c.
    do_insert(new FairShareData(*c));
  }
}

void FairShareHashtable::update_all(const char* label, long t) {
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::update_all(const char*, long)"),
                 __LINE__);
  // Read once before the loop, so all records of one pass carry the same stamp.
  time_t stamp = t ? static_cast<time_t>(t) : time(nullptr);
  // The table points to the daemon's queue pointer, not to the queue, so either level may be null
  // and the queue is looked up afresh on each call.
  FairShareQueue* q = fairShareQueue ? *fairShareQueue : nullptr;
  for (auto& node : table) {
    if (!node._value) continue;
    node._value->setTimeStamp(stamp);
    // A record that cannot be written is reported by the queue itself.
    if (q) q->store(*node._value);
  }
}

bool FairShareHashtable::readFairShareQueue() {
  WriteHold hold(*this, "bool FairShareHashtable::readFairShareQueue()", __LINE__);
  FairShareQueue* q = fairShareQueue ? *fairShareQueue : nullptr;
  if (!q) return false;
  // The records are owned by this vector until the scan is known to have succeeded; on failure
  // they are freed here and the table has not been touched.
  std::vector<FairShareData*> read;
  int n = q->scan([&](FairShareData* d) { read.push_back(d); });
  if (n < 0) {
    for (FairShareData* d : read) delete d;
    return false;
  }
  // Only memory is cleared: passing true would wipe the spool rows that were just read. A readable
  // but empty spool gives n = 0 and leaves the table empty.
  do_clear("bool FairShareHashtable::readFairShareQueue()", false);
  for (FairShareData* d : read) do_insert(d);
  return true;
}

void FairShareHashtable::do_clear(const char*, bool clear_db) {
  // The table stores bare pointers, so the records are deleted before table.clear() drops the
  // nodes that lead to them.
  for (auto& node : table) delete node._value;
  table.clear();
  if (clear_db && fairShareQueue && *fairShareQueue) (*fairShareQueue)->clear();
}

void FairShareHashtable::do_add(FairShareHashtable* other, const char*) {
  // Adding a table to itself would replace records in the table being walked.
  if (!other || other == this) return;
  for (const auto& node : other->table)
    if (node._value) do_insert(new FairShareData(*node._value));
}

void FairShareHashtable::do_insert(FairShareData* data) {
  if (!data) return;
  FairShareData** slot = table.find(data->getName());
  if (slot) {
    // Handing in the pointer that is already stored must not free it, as the slot would then point
    // to a deleted record.
    if (*slot != data) delete *slot;
    *slot = data;
    return;
  }
  try {
    table.insert(data->getName(), data, 1);
  } catch (...) {
    // Ownership passed to this function with the call, so a failed insert has to free the record
    // before the exception goes on.
    delete data;
    throw;
  }
}

FairShareData* FairShareHashtable::find(const char* record_name) {
  FairShareData** slot = table.find(string(record_name));
  return slot ? *slot : nullptr;
}

int FairShareHashtable::routeName(CvStream& s, string& table_name, const char* function) {
  Element* e = Element::allocate_string(table_name);
  int ok = route_field(s, CV_VarFairShareHashtableName, *e);
  // The caller's string is assigned only after the whole field was accepted; when the field number
  // is wrong it keeps its old value.
  if (ok && s.decoding()) e->to_string(table_name);
  e->deallocate();
  if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarFairShareHashtableName, function);
  return ok;
}

int FairShareHashtable::routeRecords(CvStream& s) {
  const char* fn = "int FairShareHashtable::routeRecords(CvStream&)";
  if (s.encoding()) {
    // Copying under the lock gives a consistent set and lets the stream be written after release,
    // so a slow peer does not block other users of the table.
    std::vector<FairShareData> copies;
    {
      WriteHold hold(*this, fn, __LINE__);
      copies.reserve(table.size());
      for (const auto& node : table)
        if (node._value) copies.push_back(*node._value);
    }
    // Counted from the copies rather than the table, so the count matches the records that follow
    // even if the table has changed since.
    Element* count = Element::allocate_int(static_cast<int>(copies.size()));
    int ok = route_field(s, CV_VarFairShareHashtableSize, *count);
    count->deallocate();
    for (size_t i = 0; ok && i < copies.size(); ++i) {
      string record_name = copies[i].getName();
      double used = copies[i].getUsedShares();
      int64_t stamp = copies[i].getTimeStamp();
      ok = route_record(s, record_name, used, stamp);
    }
    return ok;
  }
  if (!s.decoding()) return 1;
  Element* count = Element::allocate_int(0);
  // Starts negative, so a count that was not filled in fails the range check below.
  int n = -1;
  int ok = route_field(s, CV_VarFairShareHashtableSize, *count) && count->to_int(n);
  count->deallocate();
  // The count comes from the stream and is checked before it drives the loop: 0 is valid and adds
  // nothing, 1048576 is the largest accepted.
  if (!ok || n < 0 || n > kMaxRoutedRecords) return 0;
  std::vector<FairShareData*> read;
  for (int i = 0; ok && i < n; ++i) {
    string record_name;
    double used = 0;
    int64_t stamp = 0;
    // An empty name counts as a failure and ends the loop, which discards the records already read
    // as well.
    ok = route_record(s, record_name, used, stamp) && !record_name.empty();
    if (ok) read.push_back(new FairShareData(record_name.c_str(), used, static_cast<time_t>(stamp)));
  }
  if (!ok) {
    for (FairShareData* d : read) delete d;
    return 0;
  }
  // The lock is taken only now, after the last read from the stream. Records whose names were not
  // received stay in the table.
  WriteHold hold(*this, fn, __LINE__);
  for (FairShareData* d : read) do_insert(d);
  return 1;
}

void FairShareHashtable::setWaitToBeSent(bool on) {
  wait_to_be_sent.store(on);
  dprintfx(D_FAIRSHARE, "FAIRSHARE: wait_to_be_sent is set to %s in %s\n", on ? "true" : "false", name.c_str());
}

void FairShareHashtable::print(const char* label) {
  // Tested before locking, so a disabled category costs neither a wait nor a walk through the
  // table.
  if (!dprintf_flag_is_set(D_FAIRSHARE)) return;
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::print(const char*)"), __LINE__);
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: FairShareHashtable %s holds %d records.\n", label ? label : "",
           name.c_str(), static_cast<int>(table.size()));
  for (auto& node : table) {
    if (!node._value) continue;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s: used shares %f, time stamp %ld\n", label ? label : "",
             node._value->getName().c_str(), node._value->getUsedShares(),
             static_cast<long>(node._value->getTimeStamp()));
  }
}
