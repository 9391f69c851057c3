/*
 * Routes each transaction to an outbound queue kept in a slot, one slot per local daemon and two
 * per master host. enqueue makes or re-points the slot's queue from the current ports and host
 * names, then hands the transaction over; setPorts and resetRegionalManager re-point queues that
 * exist already. They all go through point under lock_, and a queue that point gives up is
 * collected in a local list and stopped only after lock_ is released. Once shutdown has set
 * stopped_, no slot is pointed again.
 */
#include "MasterQueues.h"

#include "config/CvCluster.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "net/OutboundTransAction.h"
#include "util/Debug.h"

namespace {
// Only case is folded: Node1 and NODE1 share one map entry, while a short name and its full domain
// name get two. The unsigned char cast matters because tolower is undefined for negative values
// other than EOF.
std::string canonical(const string& host) {
  std::string s = host.c_str();
  for (char& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return s;
}
}  // namespace

MasterQueues::MasterQueues(const string& local_host) : fixed_local_(local_host), local_(local_host) {}

MasterQueues::~MasterQueues() {
  shutdown();
}

// Reads local_, which setPorts rewrites, so the callers hold lock_.
string MasterQueues::localHost() const {
  return local_.empty() ? local_host_name() : local_;
}

string MasterQueues::regmgrHost() const {
  return regmgr_host_.empty() ? localHost() : regmgr_host_;
}

void MasterQueues::point(Slot& s, const string& host, int port, SocketType type,
                         std::vector<Ref<MachineQueue>>& retired) {
  if (host.empty() || port <= 0) {
    // Moving the reference to retired keeps the queue alive until the caller stops it. With the
    // slot empty, setPorts passes it by, and the next enqueue with a usable host and port makes a
    // new queue.
    if (s.queue) retired.push_back(std::move(s.queue));
    s.queue.reset();
    s.host = host;
    s.port = port;
    return;
  }
  if (s.queue) {
    if (s.host == host && s.port == port) return;
    bool moved = s.host != host;
    s.host = host;
    s.port = port;
    s.queue->setQueueParameters(host.c_str(), port, AfInet, type);
    // Another host: its record, or the versions read would be the old one's.
    if (moved) attachMachine(*s.queue, host);
    s.queue->unBlockQueue();
    return;
  }
  s.host = host;
  s.port = port;
  // The constructor's reference is the slot's.
  s.queue = Ref<MachineQueue>::adopt(new MachineQueue(host.c_str(), port, type, AfInet), nullptr);
  attachMachine(*s.queue, host);
}

void MasterQueues::attachMachine(MachineQueue& q, const string& host) {
  // Only a record the registry has already: one made here would read as a
  // machine stanza with every value at 0 at the next reconfiguration (no
  // execution or scheduling daemon wanted on this machine any more).
  Machine* m = Machine::find_machine(host.c_str(), 1);
  q.setMachine(m);
  if (m) m->rel_ref("Machine::find_machine");
}

void MasterQueues::stopAll(std::vector<Ref<MachineQueue>>& queues) {
  for (Ref<MachineQueue>& q : queues) q->shutdown();
  queues.clear();
}

int MasterQueues::enqueue(Slot& s, Peer peer, const string& master, SocketType type, OutboundTransAction* t) {
  if (!t) return 0;
  std::vector<Ref<MachineQueue>> retired;
  // A reference of its own: another thread may retire the slot's queue once lock_ is released, and
  // q must still be valid for enQueue below.
  Ref<MachineQueue> q;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!stopped_) {
      string host = master;
      int port = 0;
      switch (peer) {
        case Peer::MasterStream: port = ports_.master_stream; break;
        case Peer::MasterDgram: port = ports_.master_dgram; break;
        case Peer::Startd: host = localHost(); port = ports_.startd; break;
        case Peer::Schedd: host = localHost(); port = ports_.schedd; break;
        case Peer::RegionalManager: host = regmgrHost(); port = ports_.regmgr; break;
      }
      // With port 0 this leaves the slot without a queue, so q stays null and the answer is 0, as
      // it is after shutdown.
      point(s, host, port, type, retired);
      q = s.queue;
    }
  }
  stopAll(retired);
  return q ? q->enQueue(t) : 0;
}

// The entry is made even when no queue follows. Inserting into a std::map moves no other entry, so
// the reference holds after lock_ is released.
MasterQueues::MasterSlots& MasterQueues::slotsOf(const string& host) {
  std::lock_guard<std::mutex> g(lock_);
  // Slots live as long as the map entry; entries are never erased.
  return masters_[canonical(host)];
}

int MasterQueues::queueStreamMasterOf(const string& host, OutboundTransAction* t) {
  if (host.empty()) return 0;
  return enqueue(slotsOf(host).stream, Peer::MasterStream, host, SockStream, t);
}

int MasterQueues::queueDgramMasterOf(const string& host, OutboundTransAction* t) {
  if (host.empty()) return 0;
  return enqueue(slotsOf(host).dgram, Peer::MasterDgram, host, SockDgram, t);
}

int MasterQueues::queueLocalStartd(OutboundTransAction* t) {
  return enqueue(startd_, Peer::Startd, string(), SockStream, t);
}

int MasterQueues::queueLocalSchedd(OutboundTransAction* t) {
  return enqueue(schedd_, Peer::Schedd, string(), SockStream, t);
}

int MasterQueues::queueRegionalManager(OutboundTransAction* t) {
  return enqueue(regmgr_, Peer::RegionalManager, string(), SockStream, t);
}

void MasterQueues::resetRegionalManager(const string& host) {
  std::vector<Ref<MachineQueue>> retired;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_) return;
    regmgr_host_ = host;
    // Without a queue the new host is only remembered; the next enqueue picks it up through
    // regmgrHost.
    if (regmgr_.queue) point(regmgr_, regmgrHost(), ports_.regmgr, SockStream, retired);
  }
  stopAll(retired);
}

string MasterQueues::regionalManager() {
  std::lock_guard<std::mutex> g(lock_);
  return regmgrHost();
}

void MasterQueues::reconfigure(const CvCluster* c) {
  if (!c) return;
  Ports p;
  p.master_stream = c->get_master_stream_port();
  p.master_dgram = c->get_master_dgram_port();
  p.startd = c->get_startd_stream_port();
  p.schedd = c->get_schedd_stream_port();
  p.regmgr = c->get_regmgr_stream_port();
  setPorts(p);
}

void MasterQueues::setPorts(const Ports& p) {
  std::vector<Ref<MachineQueue>> retired;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_) return;
    ports_ = p;
    // Set before the point calls, because localHost and regmgrHost read it.
    local_ = fixed_local_.empty() ? local_host_name() : fixed_local_;
    // Only queues made so far are re-pointed; the others follow on first use.
    if (startd_.queue) point(startd_, localHost(), p.startd, SockStream, retired);
    if (schedd_.queue) point(schedd_, localHost(), p.schedd, SockStream, retired);
    if (regmgr_.queue) point(regmgr_, regmgrHost(), p.regmgr, SockStream, retired);
    for (auto& [key, slots] : masters_) {
      if (slots.stream.queue) point(slots.stream, slots.stream.host, p.master_stream, SockStream, retired);
      if (slots.dgram.queue) point(slots.dgram, slots.dgram.host, p.master_dgram, SockDgram, retired);
    }
  }
  stopAll(retired);
}

void MasterQueues::shutdown() {
  std::vector<Ref<MachineQueue>> retired;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set under the same hold that collects the queues: an enqueue either pointed its slot
    // earlier, and its queue is collected here, or it sees stopped_ and answers 0.
    stopped_ = true;
    for (Slot* s : {&startd_, &schedd_, &regmgr_})
      if (s->queue) retired.push_back(std::move(s->queue));
    for (auto& [key, slots] : masters_)
      for (Slot* s : {&slots.stream, &slots.dgram})
        if (s->queue) retired.push_back(std::move(s->queue));
  }
  stopAll(retired);
}

std::vector<std::string> MasterQueues::masterHosts() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  // Entries whose queues were never made or have been stopped are left out.
  for (auto& [key, slots] : masters_)
    if (slots.stream.queue || slots.dgram.queue) out.push_back(key);
  return out;
}
