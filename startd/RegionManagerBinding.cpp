/*
 * Keeps the queue leading to the current region manager and replaces it when the manager moves.
 * bind takes the host from the configuration and change takes it from a caller; both go through
 * point, which parks a replaced queue in leaving_ so that what it still holds can go out. One lock
 * guards the name, the queues and the time of last contact. shutdown sets stopped_, which nothing
 * here clears, so later binds, changes and requests do nothing.
 */
#include "RegionManagerBinding.h"

#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "net/SocketTypes.h"
#include "RemoveStartdMonitoringOutboundTransaction.h"
#include "sdo/ProtocolVersion.h"
#include "util/Ref.h"
#include "util/Debug.h"

RegionManagerBinding::~RegionManagerBinding() { shutdown(); }

std::vector<string> RegionManagerBinding::parseList(const char* value) {
  Vector<string> parsed = CvRegion::parseRegionMgrList(value);
  std::vector<string> names;
  for (int i = 0; i < parsed.size(); ++i) names.push_back(parsed[i]);
  return names;
}

namespace {
void say_verify(const char* program) {
  dprintfx(D_ALWAYS | D_CATALOG, 29, 20, "%1$s: Verify configuration files and reconfigure this daemon.\n", program);
}

// A region manager not yet heard from, or known at an older version, is
// taken to speak CV_VERSION_REGION_MANAGER. Runs with the binding's lock
// let go: the protocol lock is a framework lock.
void raise_version(const string& name) {
  auto m = Ref<Machine>::adopt(Machine::find_machine(name.c_str(), 1), __PRETTY_FUNCTION__);
  if (m) m->raiseVersion(CV_VERSION_REGION_MANAGER);
}
}  // namespace

// Makes queue_ lead to the named host; false when the machine is not known, which leaves no
// current queue. Callers hold lock_ and have set port_, which a new queue is built with.
bool RegionManagerBinding::point(const string& name) {
  // A queue left earlier that has sent all it held is of no more use (a
  // worker still finishing holds a reference of its own).
  for (size_t i = 0; i < leaving_.size();) {
    // The index moves on only when nothing was erased: with queue lengths 2, 0, 3 the second is
    // dropped and the third, now at index 1, is looked at next.
    if (leaving_[i]->queued() == 0) {
      leaving_[i]->shutdown();
      leaving_.erase(leaving_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  auto known = Ref<Machine>::adopt(Machine::find_machine(name.c_str(), 1), __PRETTY_FUNCTION__);
  if (!known) {
    if (queue_) leaving_.push_back(std::move(queue_));
    queue_.reset();
    return false;
  }
  // For an unchanged host the queue and last_reached_ both stay, so silence() goes on counting.
  if (queue_ && queue_host_ == name) return true;
  if (queue_) leaving_.push_back(std::move(queue_));
  queue_host_ = name;
  // The constructor's reference is the binding's.
  queue_ = Ref<MachineQueue>::adopt(new MachineQueue(name.c_str(), port_, SockStream, AfInet), nullptr);
  // The count of silence starts at creation, so a new manager is not taken as silent since time 0.
  last_reached_ = time(nullptr);
  return true;
}

void RegionManagerBinding::bind(const CvCluster* cluster, const string& region, const char* program) {
  if (!cluster || region.empty()) return;
  auto stanza = Ref<CvConfig>::adopt(CvConfig::find_stanza(region, CV_RegionType), __PRETTY_FUNCTION__);
  auto* r = dynamic_cast<CvKeywordStanza*>(stanza.get());
  if (!r) return;
  std::vector<string> list = parseList(r->keyword("region_mgr_list"));
  // The configuration stanza is given back before lock_ is taken; list holds its own copies of the
  // names.
  stanza.reset();
  std::unique_lock<std::mutex> g(lock_);
  if (stopped_) return;
  if (list.empty()) {
    dprintfx(D_ALWAYS | D_CATALOG, 27, 44,
             "%1$s: 2512-644 No region manager was defined for region %2$s. The region is ignored.\n", program,
             region.c_str());
    return;
  }
  port_ = cluster->get_regmgr_stream_port();
  const string& first = list.front();
  dprintfx(D_ALWAYS, "region manager will run on %s\n", first.c_str());
  // The name is recorded before point can fail, so name() may report a host while bound() is
  // false.
  name_ = first;
  if (!point(first)) {
    dprintfx(D_ALWAYS, "Error: cannot find machine %s, Ignored!\n", first.c_str());
    say_verify(program);
    return;
  }
  g.unlock();
  raise_version(first);
}

// Returns the name of the manager that was left, or an empty string when there was none, the name
// is unchanged or the binding has stopped. The old name is returned even if the new host is
// unknown: going from a to an unknown b returns a, with name_ now b and no queue.
string RegionManagerBinding::change(const string& new_name, const char* program) {
  const char* fn = "virtual void Startd::regmgrChange(string)";
  std::unique_lock<std::mutex> g(lock_);
  dprintfx(D_TRANSACTION, "%s: old region manager is %s, new region manager is %s\n", fn, name_.c_str(),
           new_name.c_str());
  if (stopped_ || name_ == new_name) return string();
  dprintfx(D_TRANSACTION, "%s: the old region manager will be notified.\n", fn);
  string left = name_;
  if (left.empty()) {
    dprintfx(D_FULLDEBUG,
             "%s: No previous region manager found; therefore, do not need to stop previous region manager from "
             "monitoring. \n",
             fn);
  } else if (queue_) {
    // Still the old manager's queue: the request goes there.
    Ref<RemoveStartdMonitoringOutboundTransaction> t(new RemoveStartdMonitoringOutboundTransaction(left), fn);
    // This has to come before point, which moves queue_ to leaving_; there the request keeps the
    // old queue until it has been sent.
    queue_->enQueue(t.get());
  }
  name_ = new_name;
  // The port may still be unset if bind returned early, for example because the region list was
  // empty.
  if (port_ <= 0 && CvConfig::this_cluster) port_ = CvConfig::this_cluster->get_regmgr_stream_port();
  if (!point(new_name)) {
    say_verify(program);
    return left;
  }
  g.unlock();
  raise_version(new_name);
  return left;
}

string RegionManagerBinding::name() {
  std::lock_guard<std::mutex> g(lock_);
  return name_;
}

bool RegionManagerBinding::bound() {
  std::lock_guard<std::mutex> g(lock_);
  return queue_ && !stopped_;
}

int RegionManagerBinding::queue(OutboundTransAction* t) {
  std::lock_guard<std::mutex> g(lock_);
  // 0 means the transaction was not queued.
  if (stopped_ || !queue_ || !t) return 0;
  return queue_->enQueue(t);
}

void RegionManagerBinding::reached() {
  std::lock_guard<std::mutex> g(lock_);
  last_reached_ = time(nullptr);
}

int RegionManagerBinding::silence() {
  std::lock_guard<std::mutex> g(lock_);
  if (!queue_) return 0;
  time_t now = time(nullptr);
  // Seconds since the last contact, or 0 if the clock was set back: last_reached_ 100 and now 130
  // give 30, now 90 gives 0.
  return now > last_reached_ ? static_cast<int>(now - last_reached_) : 0;
}

void RegionManagerBinding::shutdown() {
  std::vector<Ref<MachineQueue>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set in the same locked section that empties the queues, so no bind or change can add one
    // afterwards. A second call, such as the destructor's, finds nothing left to shut down.
    stopped_ = true;
    if (queue_) all.push_back(std::move(queue_));
    queue_.reset();
    for (auto& q : leaving_) all.push_back(std::move(q));
    leaving_.clear();
  }
  // Outside the lock: a purged transaction may ask the binding again.
  for (auto& q : all) q->shutdown();
}
