// EnergyTagWriter stores the energy policy tags that steps' first runs
// leave, on a thread of its own. A step is completed under its write lock,
// and a tag write is a database round-trip (a new connection, a delete and
// one insert per frequency) that a slow or unreachable database server
// stretches to its timeouts: the completion posts the tag here instead,
// and every status handler, query or order that needs the step goes on.
//
// Tags are written one at a time, in the order posted, so two first runs
// of one tag that end together replace each other's rows in turn instead
// of racing (the last one posted wins). A write that fails is logged with
// the step the tag was made from.
//
// Ownership: holds one reference per posted tag until it is written or
// dropped. Thread-safe. The writer thread starts with the first post; when
// no thread can be started the tag is written on the posting thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "job/CvEnergyTag.h"
#include "util/Ref.h"

class EnergyTagWriter {
 public:
  // write: stores one tag, answering the rows written (below 1: failed).
  explicit EnergyTagWriter(std::function<int(const CvEnergyTag&)> write) : write_(std::move(write)) {}
  ~EnergyTagWriter();
  EnergyTagWriter(const EnergyTagWriter&) = delete;
  EnergyTagWriter& operator=(const EnergyTagWriter&) = delete;

  // Posts tag for a write (null is ignored; after stop() it is dropped,
  // logged).
  void post(Ref<CvEnergyTag> tag);
  // Waits until every posted tag is written, at most ms; true when done.
  bool drain(int ms);
  // Writes what is posted (waiting at most ms), then stops the writer: a
  // write in progress ends first; tags still waiting are dropped (logged).
  void stop(int ms);

 private:
  static void run(void* self);
  void work();
  void writeOne(const CvEnergyTag& tag);

  std::function<int(const CvEnergyTag&)> write_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Ref<CvEnergyTag>> pending_;
  bool writing_ = false;
  bool started_ = false;
  bool running_ = false;
  bool stopping_ = false;
};
