#include "job/JobKeys.h"

#include "job/Step.h"

namespace {
class KeyGuard {
 public:
  explicit KeyGuard(Semaphore& s) : s_(s) { s_.p(); }
  ~KeyGuard() { s_.v(); }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

 private:
  Semaphore& s_;
};

bool test_bit(const std::vector<uint64_t>& v, int i) {
  return (v[static_cast<size_t>(i) / 64] >> (i % 64)) & 1u;
}
void set_bit(std::vector<uint64_t>& v, int i) {
  v[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
}
void clear_bit(std::vector<uint64_t>& v, int i) {
  v[static_cast<size_t>(i) / 64] &= ~(uint64_t{1} << (i % 64));
}
}  // namespace

JobKeys::JobKeys()
    : job_keys(new std::vector<uint64_t>(kKeys / 64, 0)), duplicate_keys(new UiList<DuplicateKey>) {}

JobKeys::~JobKeys() {
  for (DuplicateKey* d = duplicate_keys->delete_first(); d; d = duplicate_keys->delete_first()) delete d;
  delete duplicate_keys;
  delete job_keys;
}

void JobKeys::setJobKeyBase(int base) {
  KeyGuard g(job_key_lock);
  job_key_base = base;
  job_key_base_set = true;
}

int JobKeys::jobKeyBase() {
  KeyGuard g(job_key_lock);
  return job_key_base;
}

bool JobKeys::jobKeyBaseSet() {
  KeyGuard g(job_key_lock);
  return job_key_base_set;
}

int JobKeys::index_of(int key) const {
  long long i = static_cast<long long>(key) - job_key_base;
  return (i >= 0 && i < kKeys) ? static_cast<int>(i) : -1;
}

JobKeys::DuplicateKey* JobKeys::find_duplicate(int key, UiList<DuplicateKey>::cursor_t& c) {
  c = nullptr;
  for (DuplicateKey* d = duplicate_keys->next(c); d; d = duplicate_keys->next(c))
    if (d->key == key) return d;
  return nullptr;
}

int JobKeys::createJobKey(Step* step) {
  int key = -1;
  {
    KeyGuard g(job_key_lock);
    if (!job_key_base_set) return -1;
    for (int n = 1; n <= kKeys; ++n) {
      int i = (last_assigned_key + n) % kKeys;
      if (i < 0) i += kKeys;
      if (!test_bit(*job_keys, i)) {
        set_bit(*job_keys, i);
        last_assigned_key = i;
        key = job_key_base + i;
        break;
      }
    }
  }
  if (key >= 0 && step) step->jobKey(key);
  return key;
}

int JobKeys::recordJobKey(Step* step, int key) {
  KeyGuard g(job_key_lock);
  int i = index_of(key);
  if (i < 0) return -1;
  if (step) step->jobKey(key);
  if (!test_bit(*job_keys, i)) {
    set_bit(*job_keys, i);
    return 0;
  }
  UiList<DuplicateKey>::cursor_t c = nullptr;
  DuplicateKey* d = find_duplicate(key, c);
  if (d) {
    ++d->count;
  } else {
    UiList<DuplicateKey>::cursor_t added = nullptr;
    duplicate_keys->insert_last(new DuplicateKey{key, 1}, added);
  }
  return 0;
}

int JobKeys::returnJobKey(int key) {
  KeyGuard g(job_key_lock);
  int i = index_of(key);
  if (i < 0 || !test_bit(*job_keys, i)) return -1;
  UiList<DuplicateKey>::cursor_t c = nullptr;
  DuplicateKey* d = find_duplicate(key, c);
  if (d) {
    if (--d->count == 0) {
      duplicate_keys->delete_elem(d, c);
      delete d;
    }
    return 0;
  }
  clear_bit(*job_keys, i);
  return 0;
}

int JobKeys::keyInUse(int key) {
  KeyGuard g(job_key_lock);
  int i = index_of(key);
  return i >= 0 && test_bit(*job_keys, i);
}

int JobKeys::duplicateCount(int key) {
  KeyGuard g(job_key_lock);
  UiList<DuplicateKey>::cursor_t c = nullptr;
  DuplicateKey* d = find_duplicate(key, c);
  return d ? d->count : 0;
}
