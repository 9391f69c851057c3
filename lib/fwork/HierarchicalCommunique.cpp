/*
 * Spreads one payload over a tree of daemons and gathers the machines that could not be reached.
 * send() cuts the destination list into one sublist per child, and a thread for each sublist opens
 * a connection, sends a copy of the message one level deeper and waits for the acknowledgement.
 * The receiving node runs the same code through forward() on its own sublist, so the list shrinks
 * at each level. Failures go into the shared payload, which the root handles itself and other
 * nodes send back to the originator. Originator, destinations and payload must be set before a
 * send starts.
 */
#include "fwork/HierarchicalCommunique.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "thread/Thread.h"
#include "util/Debug.h"

std::atomic<int> HierarchicalCommunique::global_fanout{2};
int HierarchicalCommunique::connect_timeout_ms = 10000;

namespace {
constexpr int kCommuniqueType = HierarchicalCommunique::CV_HierarchicalCommuniqueType;

std::mutex g_resolver_lock;
HierarchicalCommunique::Resolver g_resolver = nullptr;

// The receiver kind's port from the cluster configuration; the built-in
// default when the process has read none.
int default_port(int receiver) {
  // A receiver kind that the configured switch does not know falls through to the built-in table,
  // which answers 9616 for it.
  if (const CvCluster* c = CvConfig::this_cluster) {
    switch (receiver) {
      case CV_XactSchedd: return c->get_schedd_stream_port();
      case CV_XactStartd: return c->get_startd_stream_port();
      case CV_XactMaster: return c->get_master_stream_port();
      case CV_XactResd: return c->get_resd_stream_port();
      case CV_XactRegMgr: return c->get_regmgr_stream_port();
      default: break;
    }
  }
  switch (receiver) {
    case CV_XactSchedd: return 9605;
    case CV_XactStartd: return 9611;
    case CV_XactMaster: return 9616;
    case CV_XactResd: return 9618;
    case CV_XactRegMgr: return 9680;
    default: return 9616;
  }
}

const SpecificationName kNames[] = {
    {CV_VarHierarchicalCommuniqueSender, "CV_VarHierarchicalCommuniqueSender"},
    {CV_VarHierarchicalCommuniqueReceiver, "CV_VarHierarchicalCommuniqueReceiver"},
    {CV_VarHierarchicalCommuniqueFlag, "CV_VarHierarchicalCommuniqueFlag"},
    {CV_VarHierarchicalCommuniqueFanout, "CV_VarHierarchicalCommuniqueFanout"},
    {CV_VarHierarchicalCommuniqueDepth, "CV_VarHierarchicalCommuniqueDepth"},
    {CV_VarHierarchicalCommuniqueDestinations, "CV_VarHierarchicalCommuniqueDestinations"},
    {CV_VarHierarchicalCommuniqueOriginator, "CV_VarHierarchicalCommuniqueOriginator"},
    {CV_VarHierarchicalCommuniqueParent, "CV_VarHierarchicalCommuniqueParent"},
    {CV_VarHierarchicalCommuniqueData, "CV_VarHierarchicalCommuniqueData"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make_communique() { return new HierarchicalCommunique; }
ContextRegistrar g_factory(kCommuniqueType, make_communique);

// One connection to a peer daemon, introduced by the preamble.
CvStream* open_to(const char* name, int receiver) {
  string host;
  int port = 0;
  if (!HierarchicalCommunique::resolve(name, receiver, host, port)) return nullptr;
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  // IPv4 is tried first. Only a host containing a colon, as IPv6 literals do, gets a second
  // attempt on a fresh socket, so such an address can take twice the connect timeout.
  if (sock->connect(host.c_str(), port, HierarchicalCommunique::connect_timeout_ms) != 0) {
    if (strchr(host.c_str(), ':')) {
      delete sock;
      sock = new CvSocket(AF_INET6, SOCK_STREAM);
      if (sock->connect(host.c_str(), port, HierarchicalCommunique::connect_timeout_ms) != 0) {
        delete sock;
        return nullptr;
      }
    } else {
      delete sock;
      return nullptr;
    }
  }
  sock->setTimeouts(60000, 60000);
  auto* s = new CvStream(sock);
  s->encode();
  int version = 0;
  bool ok = writePreamble(*s, CV_PROTOCOL_VERSION, local_host_name().c_str());
  if (ok) {
    s->decode();
    // The peer's version has to be read to reach the end of its record, but its value is not used;
    // only a failed read drops the connection.
    ok = s->route(version) && s->skiprecord();
    s->encode();
  }
  if (!ok) {
    delete s;
    return nullptr;
  }
  return s;
}

// Sends number, element, end of record; waits for the one-int answer; then
// closes the connection with EOCMD.
int send_one(CvStream* s, int number, Element* e) {
  s->encode();
  int ok = s->route(number) && s->route(e) && s->endofrecord(1);
  int ack = 0;
  if (ok) {
    s->decode();
    // Any answer other than 1 counts as a failure, and the caller then treats the whole subtree as
    // not reached. The closing EOCMD below no longer changes the result, since the peer has
    // already accepted the message.
    ok = s->route(ack) && s->skiprecord() && ack == 1;
  }
  if (ok) {
    s->encode();
    int eot = EOCMD;
    s->route(eot);
    s->endofrecord(1);
  }
  return ok;
}
}  // namespace

// The fan-out is copied from global_fanout here, so a later change of the global affects new
// messages only.
HierarchicalCommunique::HierarchicalCommunique(int sender, int receiver, int flag)
    : sender_(sender), receiver_(receiver), flag_(flag), fanout_(global_fanout.load()) {}

HierarchicalCommunique::HierarchicalCommunique() : fanout_(global_fanout.load()) {}

HierarchicalCommunique::~HierarchicalCommunique() {
  data_.reset("HierarchicalCommunique::~HierarchicalCommunique");
}

void HierarchicalCommunique::destination(const Vector<string>& names) {
  for (int i = 0; i < names.size(); ++i) dest_.insert(const_cast<Vector<string>&>(names)[i]);
}

void HierarchicalCommunique::destination(const char* name) { dest_.insert(string(name)); }

void HierarchicalCommunique::setData(HierarchicalData* d) {
  if (d == data_.get()) return;
  data_ = Ref<HierarchicalData>(d, "HierarchicalCommunique::setData");
}

// Out-of-range settings are moved to the nearest bound: 0 gives 1 and 100 gives 64.
int HierarchicalCommunique::configuredFanout(const CvCluster* c) {
  int f = c ? c->get_int(CV_VarHierarchicalFanout) : 2;
  return f < 1 ? 1 : (f > kMaxFanout ? kMaxFanout : f);
}

// Counts for a node whose own name is entry 0. Four entries with a fan-out of 2 leave three below,
// hence 2 children; an empty list gives 0.
int HierarchicalCommunique::children() const {
  int below = dest_.size() - 1;
  if (below < 0) below = 0;
  return below < fanout_ ? below : fanout_;
}

// Works on positions only. With count 7 and fan-out 2, entries 0 and 1 get level 0. Entries 2, 4,
// 6 go to 0 and 3, 5 go to 1. In the next round 2 and 4 become children of 0, 3 and 5 children of
// 1, and 6 ends at level 2 under 2.
std::vector<HierarchicalCommunique::TreePlace> HierarchicalCommunique::treePlaces(int count, int fanout) {
  if (fanout < 1) fanout = 1;
  if (count < 0) count = 0;
  std::vector<TreePlace> out(static_cast<size_t>(count), TreePlace{0, -1});
  // The entries below one node, in list order: its first `fanout` are its
  // children, the rest are dealt to the children in turn, and each child
  // passes its share on the same way.
  struct Below {
    std::vector<int> entries;
    int parent;
    int level;
  };
  std::vector<Below> work;
  work.push_back(Below{{}, -1, 0});
  for (int i = 0; i < count; ++i) work.back().entries.push_back(i);
  // Shares are taken from the back, but the order does not matter because each result is stored by
  // entry position. Every nonempty share places at least one entry, so the loop ends.
  while (!work.empty()) {
    Below b = std::move(work.back());
    work.pop_back();
    int n = static_cast<int>(b.entries.size());
    int k = n < fanout ? n : fanout;
    std::vector<Below> shares(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
      int child = b.entries[static_cast<size_t>(j)];
      out[static_cast<size_t>(child)] = TreePlace{b.level, b.parent};
      shares[static_cast<size_t>(j)] = Below{{}, child, b.level + 1};
    }
    // When k is 0 there are no entries either, so the loop body and its modulo are not reached.
    for (int i = k; i < n; ++i)
      shares[static_cast<size_t>((i - k) % k)].entries.push_back(b.entries[static_cast<size_t>(i)]);
    for (Below& share : shares)
      if (!share.entries.empty()) work.push_back(std::move(share));
  }
  return out;
}

// For seven entries below the root and a fan-out of 2 the lists are 0, 2, 4, 6 and 1, 3, 5. The
// receiving child skips its own entry and deals the rest by the same rule, so its result agrees
// with treePlaces as long as the fan-out travels unchanged.
std::vector<Vector<string>> HierarchicalCommunique::subtrees(bool root) const {
  auto& d = const_cast<Vector<string>&>(dest_);
  int first = root ? 0 : 1;
  int n = d.size() - first;
  std::vector<Vector<string>> out;
  if (n <= 0) return out;
  // Each child's list is the child and, in list order, every entry below it.
  std::vector<TreePlace> places = treePlaces(n, fanout_);
  std::vector<int> child_of(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const TreePlace& p = places[static_cast<size_t>(i)];
    if (p.level == 0) {
      child_of[static_cast<size_t>(i)] = static_cast<int>(out.size());
      out.emplace_back();
    } else {
      // A parent always has a lower position than its children, so its list number is already
      // known here.
      child_of[static_cast<size_t>(i)] = child_of[static_cast<size_t>(p.parent)];
    }
    out[static_cast<size_t>(child_of[static_cast<size_t>(i)])].insert(d[first + i]);
  }
  return out;
}

int HierarchicalCommunique::send_to_child(const Vector<string>& list) {
  auto& l = const_cast<Vector<string>&>(list);
  CvStream* s = open_to(l[0].c_str(), receiver_);
  if (!s) return 0;
  auto* copy = new HierarchicalCommunique(sender_, receiver_, flag_);
  copy->fanout_ = fanout_;
  // Depth 0 marks the originator; reportLocalFailure relies on this to choose between a direct
  // call and a network report.
  copy->depth_ = depth_ + 1;
  copy->dest_ = l;
  copy->originator_ = originator_;
  // Below the root, entry 0 is this node's name as the tree knows it. The root is not in its own
  // list, so it gives its host name instead.
  copy->parent_ = dest_.size() > 0 && depth_ > 0 ? const_cast<Vector<string>&>(dest_)[0] : local_host_name();
  copy->setData(data_.get());
  int ok;
  {
    Ref<HierarchicalCommunique> held(copy, "HierarchicalCommunique::send_to_child");
    s->routeFlag(make_route_flag(sender_, receiver_, HierarchicalMessageCmd));
    ok = send_one(s, HierarchicalMessageCmd, copy);
  }
  delete s;
  return ok;
}

// Blocks until every subtree has answered or failed. The threads use this object and the local
// vectors by reference, so the function must not return before the count reaches zero.
int HierarchicalCommunique::send(bool root) {
  std::vector<Vector<string>> trees = subtrees(root);
  std::vector<int> results(trees.size(), 0);
  // One thread a subtree, detached: the sends are waited for through the
  // count below rather than joined, so that a daemon that exits while a
  // message is on its way leaves no finished thread unjoined behind it.
  // Each thread's last touch of this frame is its count under the lock.
  struct Pending {
    std::mutex m;
    std::condition_variable done;
    size_t left = 0;
  };
  // Shared ownership keeps the mutex alive for the last thread, which still has to unlock it after
  // the waiter may have woken and returned.
  auto pending = std::make_shared<Pending>();
  pending->left = trees.size();
  for (size_t i = 0; i < trees.size(); ++i) {
    try {
      // A new thread inherits its creator's signal mask, so the block must be in force while the
      // thread is started.
      Thread::WorkerSignalsBlocked blocked;  // left to the signal thread
      std::thread([this, &trees, &results, i, pending] {
        int r = send_to_child(trees[i]);
        std::lock_guard<std::mutex> g(pending->m);
        results[i] = r;
        if (--pending->left == 0) pending->done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this subtree: it counts as not reached.
      std::lock_guard<std::mutex> g(pending->m);
      // Without this the wait below would never end. No notification is needed, as the only waiter
      // is this thread, and the result stays 0.
      --pending->left;
    }
  }
  {
    std::unique_lock<std::mutex> g(pending->m);
    pending->done.wait(g, [&] { return pending->left == 0; });
  }
  int failed = 0;
  if (!data_) return 0;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (results[i]) continue;
    // One unreachable child fails its whole list: if A should have passed the message to C, both
    // are recorded and counted, and C is not tried directly.
    for (int j = 0; j < trees[i].size(); ++j) {
      dprintfx(D_NETWORK, "%s: hierarchical message could not reach %s\n", dprintf_command(), trees[i][j].c_str());
      data_->addErrorMachine(trees[i][j].c_str(), HierarchicalData::HIC_COMM_ERROR);
      ++failed;
    }
  }
  if (failed) {
    if (root)
      data_->reportFailure();
    else
      report(data_.get());
  } else if (root) {
    // Success here means that each direct child acknowledged the message. Children acknowledge
    // before they forward, so failures further down can still arrive later as separate reports.
    // Other nodes stay silent on success.
    data_->reportSuccess();
  }
  return failed;
}

void HierarchicalCommunique::report(HierarchicalData* failures) {
  // The originator learns of the failure through its own payload class.
  CvStream* s = open_to(originator_.c_str(), sender_);
  if (!s) {
    dprintfx(D_ALWAYS, "%s: cannot report a hierarchical failure to %s\n", dprintf_command(), originator_.c_str());
    return;
  }
  // The two kinds are swapped because this message travels back, from a receiver's daemon to the
  // sender's.
  s->routeFlag(make_route_flag(receiver_, sender_, HierarchicalFailureCmd));
  send_one(s, HierarchicalFailureCmd, failures);
  delete s;
}

void HierarchicalCommunique::reportLocalFailure(const char* self, int code) {
  if (!data_) return;
  data_->addErrorMachine(self, code);
  if (depth_ == 0)
    data_->reportFailure();
  else
    report(data_.get());
}

// Adopting takes no new reference, so the starter's reference is dropped when send returns, and
// the starter must not release it as well.
void HierarchicalCommunique::rootSend(void* arg) {
  // The reference the starter of the thread took for it.
  auto hc = Ref<HierarchicalCommunique>::adopt(static_cast<HierarchicalCommunique*>(arg),
                                               "HierarchicalCommunique::rootSend");
  hc->send(true);
}

void HierarchicalCommunique::forward(void* arg) {
  // The reference the starter of the thread took for it.
  auto hc = Ref<HierarchicalCommunique>::adopt(static_cast<HierarchicalCommunique*>(arg),
                                               "HierarchicalCommunique::forward");
  hc->send(false);
}

// The payload goes last and is left out when there is none; the receiver then finds data() null.
// The first field that fails ends the encoding with 0.
int HierarchicalCommunique::encode(CvStream& s) {
  int ok = put_int(s, CV_VarHierarchicalCommuniqueSender, sender_) &&
           put_int(s, CV_VarHierarchicalCommuniqueReceiver, receiver_) &&
           put_int(s, CV_VarHierarchicalCommuniqueFlag, flag_) &&
           put_int(s, CV_VarHierarchicalCommuniqueFanout, fanout_) &&
           put_int(s, CV_VarHierarchicalCommuniqueDepth, depth_) &&
           put_strings(s, CV_VarHierarchicalCommuniqueDestinations, dest_) &&
           put_string(s, CV_VarHierarchicalCommuniqueOriginator, originator_) &&
           put_string(s, CV_VarHierarchicalCommuniqueParent, parent_);
  if (!ok) return 0;
  if (!data_) return 1;
  int spec = CV_VarHierarchicalCommuniqueData;
  Element* e = data_.get();
  return s.route(spec) && s.route(e);
}

int HierarchicalCommunique::decode(CV_Specification id, CvStream& s) { return Context::decode(id, s); }

int HierarchicalCommunique::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarHierarchicalCommuniqueSender: take_int(value, sender_); break;
    case CV_VarHierarchicalCommuniqueReceiver: take_int(value, receiver_); break;
    case CV_VarHierarchicalCommuniqueFlag: take_int(value, flag_); break;
    case CV_VarHierarchicalCommuniqueFanout:
      // The value comes from the peer, so it is bounded here; the fanout setter applies only the
      // lower bound.
      if (take_int(value, fanout_)) fanout_ = fanout_ < 1 ? 1 : (fanout_ > kMaxFanout ? kMaxFanout : fanout_);
      break;
    case CV_VarHierarchicalCommuniqueDepth: take_int(value, depth_); break;
    case CV_VarHierarchicalCommuniqueDestinations: take_strings(value, dest_); break;
    case CV_VarHierarchicalCommuniqueOriginator: take_string(value, originator_); break;
    case CV_VarHierarchicalCommuniqueParent: take_string(value, parent_); break;
    case CV_VarHierarchicalCommuniqueData:
      // An element of another class is ignored and leaves the payload as it was.
      if (auto* d = dynamic_cast<HierarchicalData*>(value)) setData(d);
      break;
    default: break;
  }
  return 1;
}

void HierarchicalCommunique::setResolver(Resolver r) {
  std::lock_guard<std::mutex> g(g_resolver_lock);
  g_resolver = r;
}

int HierarchicalCommunique::resolve(const char* name, int receiver, string& host, int& port) {
  Resolver r;
  {
    // The pointer is copied under the lock and called after it is released, so a slow lookup does
    // not hold up other threads and a resolver may itself call setResolver.
    std::lock_guard<std::mutex> g(g_resolver_lock);
    r = g_resolver;
  }
  if (r) return r(name, receiver, host, port);
  host = name;
  port = default_port(receiver);
  return 1;
}
