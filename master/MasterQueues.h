// MasterQueues: the master's outbound queues besides the framework's
// ManagerQueues (central manager, resource manager):
// - a stream and a datagram queue to the master of each machine it talks
//   to, made on first use (MASTER_STREAM_PORT / MASTER_DGRAM_PORT); each
//   queue's Machine is the registry's record of that host when it has one
//   (Machine::find_machine; none is made, since a record made here would
//   read as a machine stanza), so a transaction's remoteVersion() after
//   its try is that master's version;
// - the queues to this machine's execution daemon (STARTD_STREAM_PORT),
//   scheduling daemon (SCHEDD_STREAM_PORT) and region manager
//   (REGION_MGR_STREAM_PORT; this machine until resetRegionalManager names
//   another), made on first use as well.
//
// Ownership: the object holds one reference on each queue it made; a queue
// holds one reference on each transaction it took. Every queue* answers 1
// when t was queued, 0 when there is no port (or no host, or the queues are
// shut down): t is then left to the caller, untouched.
//
// reconfigure() takes the ports of the cluster configuration (and this
// machine's name) and re-points every queue made so far; what is queued
// follows. A port that became 0 stops its queues (what they held is
// dropped). shutdown() stops every queue, at the master's end; later
// transactions are not queued.
//
// Thread-safe: one mutex, never held while a queue connects, sends or drops
// (a dropped transaction's destructor may run code of its own).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/SocketTypes.h"
#include "util/Ref.h"
#include "util/String.h"

class CvCluster;
class MachineQueue;
class OutboundTransAction;

class MasterQueues {
 public:
  struct Ports {
    int master_stream = 0;
    int master_dgram = 0;
    int startd = 0;
    int schedd = 0;
    int regmgr = 0;
  };

  // local_host empty: this machine is local_host_name() (read at every
  // reconfigure); tests give a name of their own.
  explicit MasterQueues(const string& local_host = string());
  ~MasterQueues();
  MasterQueues(const MasterQueues&) = delete;
  MasterQueues& operator=(const MasterQueues&) = delete;

  int queueStreamMasterOf(const string& host, OutboundTransAction* t);
  int queueDgramMasterOf(const string& host, OutboundTransAction* t);
  int queueLocalStartd(OutboundTransAction* t);
  int queueLocalSchedd(OutboundTransAction* t);
  int queueRegionalManager(OutboundTransAction* t);

  // Points the region manager queue at host (empty: this machine again).
  void resetRegionalManager(const string& host);
  string regionalManager();

  // The cluster's ports (null: nothing changes).
  void reconfigure(const CvCluster* c);
  void setPorts(const Ports& p);
  void shutdown();

  // The hosts with a master queue, canonical names in order (tests).
  std::vector<std::string> masterHosts();

 private:
  struct Slot {
    string host;
    int port = 0;
    Ref<MachineQueue> queue;
  };
  struct MasterSlots {
    Slot stream;
    Slot dgram;
  };
  // REQUIRES lock_. Makes, re-points or stops s for host and port; a
  // stopped queue goes to retired, which the caller shuts down after it
  // released lock_.
  static void point(Slot& s, const string& host, int port, SocketType type,
                    std::vector<Ref<MachineQueue>>& retired);
  // The registry's record of host (or none) as q's Machine.
  static void attachMachine(MachineQueue& q, const string& host);
  MasterSlots& slotsOf(const string& host);
  // The peer a slot's queue goes to.
  enum class Peer { MasterStream, MasterDgram, Startd, Schedd, RegionalManager };
  // Points the slot at the peer's current host and port and queues t, the
  // host and port read under the same hold as the pointing, so a
  // re-pointing in between is never undone (master: the master's host).
  int enqueue(Slot& s, Peer peer, const string& master, SocketType type, OutboundTransAction* t);
  string localHost() const;
  string regmgrHost() const;
  static void stopAll(std::vector<Ref<MachineQueue>>& queues);

  std::mutex lock_;
  const string fixed_local_;
  string local_;
  bool stopped_ = false;
  Ports ports_;
  string regmgr_host_;
  Slot startd_;
  Slot schedd_;
  Slot regmgr_;
  std::map<std::string, MasterSlots> masters_;
};
