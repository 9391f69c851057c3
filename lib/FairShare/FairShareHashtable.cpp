#include "FairShare/FairShareHashtable.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "spool/FairShareQueue.h"

#include "thread/LockTrace.h"
#include "util/Debug.h"

// Holds the table's lock for write between construction and destruction, with
// the table's own trace texts, which print the lock's value.
class FairShareHashtable::WriteHold {
 public:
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
}  // namespace

FairShareHashtable::FairShareHashtable(const char* table_name)
    : name(table_name ? table_name : "NewTable"),
      table(19),
      lock(1, 0, Semaphore::SEM_DEFAULT),
      fairShareQueue(nullptr) {
  dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", name.c_str());
}

FairShareHashtable::~FairShareHashtable() {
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

void FairShareHashtable::clear_db_and_add(FairShareHashtable* other, const char* label) {
  WriteHold hold(
      *this, or_default(label, "void FairShareHashtable::clear_db_and_add(FairShareHashtable*, const char*)"),
      __LINE__);
  do_clear(label, true);
  do_add(other, label);
}

void FairShareHashtable::update_all(const char* label, long t) {
  WriteHold hold(*this, or_default(label, "void FairShareHashtable::update_all(const char*, long)"),
                 __LINE__);
  time_t stamp = t ? static_cast<time_t>(t) : time(nullptr);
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
  std::vector<FairShareData*> read;
  int n = q->scan([&](FairShareData* d) { read.push_back(d); });
  if (n < 0) {
    for (FairShareData* d : read) delete d;
    return false;
  }
  do_clear("bool FairShareHashtable::readFairShareQueue()", false);
  for (FairShareData* d : read) do_insert(d);
  return true;
}

void FairShareHashtable::do_clear(const char*, bool clear_db) {
  for (auto& node : table) delete node._value;
  table.clear();
  if (clear_db && fairShareQueue && *fairShareQueue) (*fairShareQueue)->clear();
}

void FairShareHashtable::do_add(FairShareHashtable* other, const char*) {
  if (!other || other == this) return;
  for (const auto& node : other->table)
    if (node._value) do_insert(new FairShareData(*node._value));
}

void FairShareHashtable::do_insert(FairShareData* data) {
  if (!data) return;
  FairShareData** slot = table.find(data->getName());
  if (slot) {
    if (*slot != data) delete *slot;
    *slot = data;
    return;
  }
  try {
    table.insert(data->getName(), data, 1);
  } catch (...) {
    delete data;
    throw;
  }
}

FairShareData* FairShareHashtable::find(const char* record_name) {
  FairShareData** slot = table.find(string(record_name));
  return slot ? *slot : nullptr;
}
