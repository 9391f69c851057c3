/*
 * Maps each job's address to a stamp and a list of encoded records, one per form. A listing calls
 * lookup, encodes a missed job with the mutex released, and offers the result to store, which
 * compares stamps to learn whether the job changed in between. One counter under the mutex
 * supplies the stamps of all entries, so none is used twice, even for an address erased and filed
 * again.
 */
#include "JobRecordCache.h"

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"

void JobRecordCache::enter(const Job* job) {
  std::lock_guard<std::mutex> g(mu_);
  Entry& e = entries_[job];
  e.stamp = next_stamp_++;
  e.forms.clear();
}

void JobRecordCache::forget(const Job* job) {
  std::lock_guard<std::mutex> g(mu_);
  entries_.erase(job);
}

void JobRecordCache::invalidate(const Job* job) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find(job);
  if (it == entries_.end()) return;
  it->second.stamp = next_stamp_++;
  it->second.forms.clear();
}

void JobRecordCache::invalidateAll() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& kv : entries_) {
    kv.second.stamp = next_stamp_++;
    kv.second.forms.clear();
  }
}

JobRecordCache::Records JobRecordCache::lookup(const Job* job, const Form& f, Stamp* stamp) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find(job);
  if (it == entries_.end()) {
    *stamp = 0;
    return nullptr;
  }
  // A hit returns without writing *stamp; only a miss sets it.
  for (const auto& kept : it->second.forms)
    if (kept.first == f) return kept.second;
  *stamp = it->second.stamp;
  return nullptr;
}

bool JobRecordCache::store(const Job* job, const Form& f, Stamp stamp, Records records) {
  if (stamp == 0 || !records) return false;
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find(job);
  // If lookup gave 5 and invalidate then renewed the entry's stamp to 6, the 5 no longer matches
  // and the records are refused.
  if (it == entries_.end() || it->second.stamp != stamp) return false;
  // Two listings can miss the same form under one stamp; the later store replaces the earlier
  // records, so the list holds each form once.
  for (auto& kept : it->second.forms) {
    if (kept.first == f) {
      kept.second = std::move(records);
      return true;
    }
  }
  it->second.forms.emplace_back(f, std::move(records));
  return true;
}

size_t JobRecordCache::entries() const {
  std::lock_guard<std::mutex> g(mu_);
  return entries_.size();
}

size_t JobRecordCache::records() const {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (const auto& kv : entries_) n += kv.second.forms.size();
  return n;
}

bool JobRecordCache::standsAlone(Job& job) {
  if (job.clusterInfo()) return false;
  Job::cursor_t c = nullptr;
  for (Step* s = job.getFirstJobStep(c); s; s = job.getNextJobStep(c)) {
    if (s->machineCount() > 0 || s->migrationNodeCount() > 0) return false;
    for (int i = 0; i < s->nodeCount(); ++i) {
      Node* n = s->getNode(i);
      if (n && n->machineCount() > 0) return false;
    }
  }
  return true;
}
