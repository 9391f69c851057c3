// ManagerQueues holds a process's outbound queues to the cluster's managers:
// the central manager (which takes job updates and machine records alike,
// so the negotiator and collector queues are one), the resource manager and
// the master of the process's own machine. configure() points them at the
// hosts and ports the cluster configuration names; a manager the
// configuration does not name (no host, or port 0) gets no queue, and a
// transaction for it is not queued.
//
// The central manager is the first host of the cluster's central manager
// list until resetCentralManager names another (the master moves the role
// when the active one stops answering); the resource manager likewise is the
// first of its list until resetResourceManager names another. A named
// manager stays through a reconfiguration while its list still holds it.
//
// Ownership: the object holds one reference on each queue it made and
// shuts them down when it goes. Thread-safe.
#pragma once

#include <mutex>

#include "util/Ref.h"
#include "util/String.h"

class CvCluster;
class MachineQueue;
class OutboundTransAction;

class ManagerQueues {
 public:
  ManagerQueues();
  ~ManagerQueues();
  ManagerQueues(const ManagerQueues&) = delete;
  ManagerQueues& operator=(const ManagerQueues&) = delete;

  // Makes or re-points the queues from the cluster (null: every queue
  // stays as it was). The own machine's master is local_host_name().
  void configure(const CvCluster* cluster);
  // Makes host the central manager and re-points its queue at it; what is
  // queued follows.
  void resetCentralManager(const string& host);
  // The same for the resource manager.
  void resetResourceManager(const string& host);
  string centralManager();
  string resourceManager();

  // Each answers 1 when t was queued (the queue takes its reference), 0 when
  // there is no such queue (t is left alone).
  int queueCentralManager(OutboundTransAction* t);
  int queueResourceManager(OutboundTransAction* t);
  int queueStreamMaster(OutboundTransAction* t);

  // Waits until nothing is queued to the central manager or being sent to
  // it, at most timeout_ms (the queue's lock is not held meanwhile): 1 when
  // it drained or there is no queue, 0 on time-out.
  int drainCentralManager(int timeout_ms);

  // Drops what is queued to one manager (each dropped transaction is told);
  // the queue goes on serving.
  void purgeCentralManager();
  void purgeResourceManager();

  // Drops what is queued and stops the queues; later transactions are not
  // queued.
  void shutdown();

 private:
  struct Target {
    string host;
    int port = 0;
    Ref<MachineQueue> queue;
  };
  static void point(Target& t, const string& host, int port);
  static int enqueue(Target& t, OutboundTransAction* tx);
  static void stop(Target& t);

  std::mutex lock_;
  bool stopped_ = false;
  Target cm_;
  Target resmgr_;
  Target master_;
};
