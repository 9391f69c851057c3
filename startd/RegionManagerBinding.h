// RegionManagerBinding is the execution daemon's tie to the region manager
// of its region: the manager's name, the outbound queue to it (its host at
// the cluster's REGION_MGR_STREAM_PORT) and when it was last reached. The
// daemon sends its machine record, its energy requests and its shutdown
// notice through queue(); without a binding (no region, no manager listed
// for it, or a name that is no configured machine) queue() answers 0 and
// they go to the resource manager instead.
//
// bind() runs at every configuration read: the region's first listed
// manager becomes the one in use. change() follows a notice of the master:
// the node's removal request (RemoveStartdMonitoringCmd 201) is queued to
// the manager being left, on the queue that still leads there, and a new
// queue is made for the new one; the old queue keeps what it holds until it
// is sent (a region manager that is gone leaves it retrying until the
// daemon ends).
//
// A manager that bind() or change() points at, when not yet heard from or
// last known below CV_VERSION_REGION_MANAGER, is taken to speak that
// version from then on (Machine::raiseVersion).
//
// reached() and silence() feed the time-out report: silence() is the
// number of seconds since the manager was bound or last took a
// transaction.
//
// Ownership: the binding holds one reference on each queue it made and
// shuts them down in shutdown() and its destructor. Thread-safe (one
// internal mutex, a leaf: nothing else is taken under it but the queue's
// own lock).
#pragma once

#include <ctime>
#include <mutex>
#include <vector>

#include "net/MachineQueue.h"
#include "util/Ref.h"
#include "util/String.h"

class CvCluster;
class OutboundTransAction;

class RegionManagerBinding {
 public:
  RegionManagerBinding() = default;
  ~RegionManagerBinding();
  RegionManagerBinding(const RegionManagerBinding&) = delete;
  RegionManagerBinding& operator=(const RegionManagerBinding&) = delete;

  // The region's first listed manager becomes the one in use (the log says
  // which, or why none). A cluster without that region leaves the binding
  // as it was; so does a region that lists no manager.
  void bind(const CvCluster* cluster, const string& region, const char* program);
  // The master says the region manager is now new_name. Answers the
  // manager left (empty when none, or when it is new_name itself).
  string change(const string& new_name, const char* program);

  string name();
  bool bound();
  // Queues t to the bound region manager: 1 (the queue takes its
  // reference), or 0 when unbound (t left alone).
  int queue(OutboundTransAction* t);

  // A transaction reached the manager.
  void reached();
  // Seconds since the manager was bound or last reached (0 when unbound).
  int silence();

  // Drops what is queued and stops every queue; nothing is queued later.
  void shutdown();

  // The region manager list of a region stanza's value: names separated
  // by blanks or commas, in order.
  static std::vector<string> parseList(const char* value);

 private:
  // REQUIRES: lock_. Points at name (a configured machine), making a new
  // queue when it differs from the current one; the old queue is kept in
  // leaving_. False when name is no configured machine (then unbound).
  bool point(const string& name);

  std::mutex lock_;
  bool stopped_ = false;
  string name_;
  int port_ = 0;
  Ref<MachineQueue> queue_;
  string queue_host_;  // where queue_ leads
  std::vector<Ref<MachineQueue>> leaving_;
  time_t last_reached_ = 0;
};
