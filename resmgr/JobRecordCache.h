// JobRecordCache keeps, for each job of the resource manager's table, the
// records that a listing of every job sends for it, one per answer form (the
// route-flag word and the protocol versions the records were written for),
// so that a listing copies bytes instead of encoding every job again.
//
// Every job of the table has an entry from the moment it is filed
// (enter) until it leaves the table (forget). Whoever changes a job of the
// table, or anything its records are made from, calls invalidate for that
// job while the change is still under the lock that guards it, so that no
// listing that begins after the change can be answered from the records of
// before it. A listing that misses looks the job up (which hands it a stamp),
// encodes the job, and offers the records back with that stamp: store keeps
// them only when the entry is still the one the stamp was taken from and it
// has not been invalidated since, so records encoded from a job as it stood
// before a change never outlive the change.
//
// Jobs are known by address and never dereferenced here: a job is held by
// the table (and by whoever reads it) while it has an entry, and an address
// filed again gets a fresh stamp.
//
// Thread safety: every member may be called from any thread. One mutex
// guards the entries; it is held only inside these calls, never while a job
// is encoded or bytes are sent, and no other lock is taken under it (it can
// be called under any job, step or tree lock). Records are handed out as
// shared, immutable strings, so an invalidation never pulls bytes from under
// a listing that is sending them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Job;

class JobRecordCache {
 public:
  // The form the records are written in: everything besides the job itself
  // that its encoding depends on.
  struct Form {
    unsigned route_flag;
    int common_version;
    int peer_version;
    bool operator==(const Form& o) const {
      return route_flag == o.route_flag && common_version == o.common_version && peer_version == o.peer_version;
    }
  };
  using Records = std::shared_ptr<const std::string>;
  // What a lookup that missed hands to store; 0 for a job without an entry.
  using Stamp = uint64_t;

  JobRecordCache() = default;
  JobRecordCache(const JobRecordCache&) = delete;
  JobRecordCache& operator=(const JobRecordCache&) = delete;

  // The job was filed into the table: an empty entry with a fresh stamp
  // (any records kept under that address before are dropped).
  void enter(const Job* job);
  // The job left the table: its entry and records are dropped.
  void forget(const Job* job);
  // The job (or one of its steps) changed: its records are dropped and its
  // stamp renewed. A job without an entry is ignored.
  void invalidate(const Job* job);
  // Every job of the table changed (the whole table was sent again).
  void invalidateAll();

  // The job's records in form f, or null; then *stamp is what store needs
  // (0 when the job has no entry: nothing will be kept for it).
  Records lookup(const Job* job, const Form& f, Stamp* stamp) const;
  // Keeps records as the job's in form f when the job's entry still has the
  // stamp lookup gave; otherwise drops them. Answers whether they were kept.
  bool store(const Job* job, const Form& f, Stamp stamp, Records records);

  // Whether a job's records are made from the job alone, so that they can
  // be kept: none of its steps or their nodes lists machines (those are the
  // registry's machines, whose records change without the job changing) and
  // it carries no cluster information. REQUIRES: the job's lock (shared).
  static bool standsAlone(Job& job);

  // The number of jobs with an entry, and of records kept (tests).
  size_t entries() const;
  size_t records() const;

 private:
  struct Entry {
    Stamp stamp = 0;
    std::vector<std::pair<Form, Records>> forms;
  };

  mutable std::mutex mu_;
  // Guarded by mu_.
  Stamp next_stamp_ = 1;
  std::unordered_map<const Job*, Entry> entries_;
};
