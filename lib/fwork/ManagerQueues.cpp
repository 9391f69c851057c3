/*
 * Keeps one outbound queue for each of three managers and moves it when the configuration or a
 * reset names another host. Both go through point(), which makes, re-points or stops a target's
 * queue. One mutex guards the targets and stopped_; the static helpers take no lock and rely on
 * their caller holding it. Once shutdown() has run, neither configure() nor a reset makes a queue
 * again.
 */
#include "fwork/ManagerQueues.h"

#include "config/CvCluster.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "net/SocketTypes.h"

namespace {
string first_of(const Vector<string>& list) {
  return list.size() > 0 ? const_cast<Vector<string>&>(list)[0] : string();
}
// current while list holds it, else the list's first name.
string kept_or_first(const string& current, const Vector<string>& list) {
  // With current "b", the list "a", "b" keeps "b", while "a", "c" gives "a". An empty list gives
  // an empty name, for which point() stops the queue.
  for (int i = 0; i < list.size(); ++i)
    if (const_cast<Vector<string>&>(list)[i] == current) return current;
  return first_of(list);
}
}  // namespace

ManagerQueues::ManagerQueues() = default;

ManagerQueues::~ManagerQueues() {
  shutdown();
}

void ManagerQueues::point(Target& t, const string& host, int port) {
  if (host.empty() || port <= 0) {
    stop(t);
    // Host and port are kept even without a queue: a reset supplies only a host and reuses the
    // stored port, so it can still make the queue later.
    t.host = host;
    t.port = port;
    return;
  }
  // A reconfiguration that changes nothing leaves the running queue undisturbed.
  if (t.queue && t.host == host && t.port == port) return;
  t.host = host;
  t.port = port;
  if (t.queue) {
    // The queue object is kept rather than replaced, so transactions already waiting in it go to
    // the new host.
    t.queue->setQueueParameters(host.c_str(), port, AfInet, SockStream);
    t.queue->unBlockQueue();
    return;
  }
  // The constructor's reference is the target's; stop() drops it.
  t.queue = Ref<MachineQueue>::adopt(new MachineQueue(host.c_str(), port, SockStream, AfInet), nullptr);
}

void ManagerQueues::stop(Target& t) {
  if (!t.queue) return;
  t.queue->shutdown();
  t.queue.reset();
}

int ManagerQueues::enqueue(Target& t, OutboundTransAction* tx) {
  return t.queue && tx ? t.queue->enQueue(tx) : 0;
}

void ManagerQueues::configure(const CvCluster* cluster) {
  if (!cluster) return;
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return;
  // A manager named by a reset stays while its list still holds it.
  point(cm_, kept_or_first(cm_.host, cluster->get_central_manager_list()),
        cluster->get_int(CV_VarCentralManagerStreamPort));
  point(resmgr_, kept_or_first(resmgr_.host, cluster->get_resource_manager_list()),
        cluster->get_resd_stream_port());
  point(master_, local_host_name(), cluster->get_master_stream_port());
}

void ManagerQueues::resetCentralManager(const string& host) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return;
  point(cm_, host, cm_.port);
}

void ManagerQueues::resetResourceManager(const string& host) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return;
  point(resmgr_, host, resmgr_.port);
}

string ManagerQueues::centralManager() {
  std::lock_guard<std::mutex> g(lock_);
  return cm_.host;
}

string ManagerQueues::resourceManager() {
  std::lock_guard<std::mutex> g(lock_);
  return resmgr_.host;
}

int ManagerQueues::queueCentralManager(OutboundTransAction* t) {
  std::lock_guard<std::mutex> g(lock_);
  return enqueue(cm_, t);
}

int ManagerQueues::queueResourceManager(OutboundTransAction* t) {
  std::lock_guard<std::mutex> g(lock_);
  return enqueue(resmgr_, t);
}

int ManagerQueues::queueStreamMaster(OutboundTransAction* t) {
  std::lock_guard<std::mutex> g(lock_);
  return enqueue(master_, t);
}

int ManagerQueues::drainCentralManager(int timeout_ms) {
  Ref<MachineQueue> q;
  {
    std::lock_guard<std::mutex> g(lock_);
    // This second reference keeps the queue alive once lock_ is released, even if shutdown() drops
    // the target's own, and the wait does not hold up other callers.
    q = cm_.queue;
  }
  return q ? q->drainQueue(timeout_ms) : 1;
}

void ManagerQueues::purgeCentralManager() {
  std::lock_guard<std::mutex> g(lock_);
  if (cm_.queue) cm_.queue->purgeQueue();
}

void ManagerQueues::purgeResourceManager() {
  std::lock_guard<std::mutex> g(lock_);
  if (resmgr_.queue) resmgr_.queue->purgeQueue();
}

void ManagerQueues::shutdown() {
  std::lock_guard<std::mutex> g(lock_);
  // Set under the same lock as the stops, so a configure() waiting for the lock sees it and
  // returns. A repeated call, as from the destructor, finds no queues and does nothing.
  stopped_ = true;
  stop(cm_);
  stop(resmgr_);
  stop(master_);
}
