// JobKeys hands out the job keys of parallel steps: keys are the key base
// (a range start given by the resource manager) plus an index below 65,536,
// each in use at most once; a key recorded again while in use (a step read
// back from a spool, or reported by an external scheduler) is counted as a
// duplicate and freed only when every holder has returned it.
// Thread-safe: every operation runs under job_key_lock.
#pragma once

#include <cstdint>
#include <vector>

#include "thread/Semaphore.h"
#include "util/UiList.h"

class Step;

class JobKeys {
 public:
  static constexpr int kKeys = 65536;

  struct DuplicateKey {
    int key;
    int count;  // holders beyond the first
  };

  JobKeys();
  ~JobKeys();
  JobKeys(const JobKeys&) = delete;
  JobKeys& operator=(const JobKeys&) = delete;

  void setJobKeyBase(int base);
  int jobKeyBase();
  bool jobKeyBaseSet();
  // Gives step (when not null) the next free key and answers it; -1 when the
  // base is not set or every key is in use.
  int createJobKey(Step* step);
  // Marks key in use for step; a key in use already becomes a duplicate.
  // Answers 0, or -1 for a key outside the range.
  int recordJobKey(Step* step, int key);
  // Frees one holder of key; answers 0, or -1 for a key not in use.
  int returnJobKey(int key);
  int keyInUse(int key);
  int duplicateCount(int key);

 private:
  int index_of(int key) const;
  DuplicateKey* find_duplicate(int key, UiList<DuplicateKey>::cursor_t& c);

  int job_key_base = 0;
  bool job_key_base_set = false;
  int last_assigned_key = -1;
  std::vector<uint64_t>* job_keys;
  UiList<DuplicateKey>* duplicate_keys;
  Semaphore job_key_lock{1, 0};
};
