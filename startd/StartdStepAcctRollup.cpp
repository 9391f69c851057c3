// The accounting roll-up of a step's node tree: each node collects its own
// accounting and that of its direct children, and sends the collection up
// in one HierarchicalAcctCmd (to its parent, or from the top to the
// scheduling daemon). The contract is in StartdStep.h.
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "HierarchicalAcctOutboundTransaction.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr DebugFlags D_ACCT_ROLLUP = D_TRANSACTION | D_HIERARCHICAL;

bool same_machine(const string& a, const string& b) {
  return Machine::nameCompare(a.c_str(), b.c_str()) == 0;
}

bool listed(const Vector<string>& list, const string& name) {
  auto& names = const_cast<Vector<string>&>(list);
  for (int i = 0; i < names.size(); ++i)
    if (same_machine(names[i], name)) return true;
  return false;
}
}  // namespace

bool StartdStep::isTreeChild(const string& name) const {
  auto& all = const_cast<Vector<string>&>(all_children);
  for (int i = 1; i <= _children && i < all.size(); ++i)
    if (same_machine(all[i], name)) return true;
  return false;
}

bool StartdStep::isBelowInTree(const string& name) const {
  auto& all = const_cast<Vector<string>&>(all_children);
  for (int i = 1; i < all.size(); ++i)
    if (same_machine(all[i], name)) return true;
  return false;
}

int StartdStep::findAcctChild(const string& name) { return listed(acct_children_names, name) ? 1 : 0; }

namespace {
// Opens a cycle when none counts: the failed children are counted first.
void open_acct_cycle(StartdStep& s) REQUIRES(s._childrenStatusLock) {
  if (s.acct_reported_children != -1) return;
  for (int i = 0; i < s.acct_failed_children.size(); ++i) {
    if (listed(s.acct_children_names, s.acct_failed_children[i])) continue;
    s.acct_children_names.insert(s.acct_failed_children[i]);
    ++s.acct_reported_children;
  }
}

// Counts name (not counted yet) in the open cycle: true when that
// completes it. The first report of a cycle brings the count from -1 to
// the number of failed children; the cycle is complete at _children.
bool count_acct_report(StartdStep& s, const string& name) REQUIRES(s._childrenStatusLock) {
  s.acct_children_names.insert(name);
  ++s.acct_reported_children;
  return s.acct_reported_children >= s._children;
}
}  // namespace

void StartdStep::updateHierarchicalAcct(Status& s) {
  const char* fn = __PRETTY_FUNCTION__;
  string local = local_host_name();
  auto held = Ref<Machine>::adopt(Machine::get_machine(local.c_str()), fn);
  auto* m = dynamic_cast<CvMachine*>(held.get());
  if (!m) return;
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  children_acct_status.insert_first(*m, nullptr, c);
  if (Status* entry = children_acct_status.attribute(*m, c)) {
    entry->update(s);
    Ref<DispatchUsage> du(new DispatchUsage, fn);
    if (DispatchUsage* from = s.dispatchUsage()) du->dup(*from);
    entry->dispatchUsage(du.get());
  }
  open_acct_cycle(*this);
  if (findAcctChild(local)) {
    dprintfx(D_ACCT_ROLLUP, "H_ACCT_UPDATE: Accounting update for step(%s) from %s was received, again.\n",
             id().c_str(), local.c_str());
    return;
  }
  if (count_acct_report(*this, local)) {
    dprintfx(D_ACCT_ROLLUP,
             "H_ACCT_UPDATE: Accounting update for step(%s) has been received from local node and all children.\n",
             id().c_str());
    sendHierarchicalAcct();
  } else {
    dprintfx(D_ACCT_ROLLUP,
             "H_ACCT_UPDATE: Accounting update for step(%s) from local node was received. But not yet from all "
             "children.\n",
             id().c_str());
  }
}

void StartdStep::acctFromChild(const char* prefix, const string& child, AttributedSetX<CvMachine, Status>& list) {
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  for (CvMachine* m = list.attrUiList().next(c); m; m = list.attrUiList().next(c)) {
    Status* received = list.attribute(c);
    if (!received) continue;
    // A child speaks for its own subtree only: a pair for this node or for
    // a machine outside the tree would overwrite or add what is not its.
    if (!isBelowInTree(string(m->name()))) {
      dprintfx(D_ALWAYS, "%s: Accounting for step(%s) from (%s) names machine (%s), which is not below this node.\n",
               prefix, id().c_str(), child.c_str(), m->name());
      continue;
    }
    dprintfx(D_ACCT_ROLLUP, "%s: Accounting for step(%s) from (%s) was found in status list\n", prefix, id().c_str(),
             m->name());
    AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
    // Local first: the children's entries follow it.
    children_acct_status.insert_last(*m, at);
    if (Status* entry = children_acct_status.attribute(*m, at)) {
      entry->update(*received);
      entry->dispatchUsage(received->dispatchUsage());
    }
  }
  open_acct_cycle(*this);
  if (findAcctChild(child)) {
    dprintfx(D_ALWAYS, "%s: Duplicate accounting update for step(%s) was received for child(%s)\n", prefix,
             id().c_str(), child.c_str());
    return;
  }
  if (count_acct_report(*this, child)) {
    dprintfx(D_ACCT_ROLLUP, "%s: Accounting update for step(%s) has been received from all children.\n", prefix,
             id().c_str());
    sendHierarchicalAcct();
  } else {
    dprintfx(D_ACCT_ROLLUP, "%s: Accounting update for step(%s) received from %d of %d children.\n", prefix,
             id().c_str(), acct_reported_children, _children);
  }
}

void StartdStep::markAcctChildFailed(const string& name) {
  if (!isTreeChild(name)) return;
  if (!listed(acct_failed_children, name)) acct_failed_children.insert(name);
  if (acct_reported_children == -1 || findAcctChild(name)) return;
  acct_children_names.insert(name);
  if (++acct_reported_children >= _children) sendHierarchicalAcct();
}

void StartdStep::clearAcctFailedChildren() { acct_failed_children.clear(); }

void StartdStep::clearHierarchicalAcct() {
  acct_reported_children = -1;
  children_acct_status.clearList();
  acct_children_names.clear();
}

void StartdStep::sendHierarchicalAcct() {
  const char* fn = __PRETTY_FUNCTION__;
  // The state is the starter's to change, under the step lock.
  bool completed;
  {
    StepLockGuard stepHold(*this, fn);
    completed = _status && _status->state() == Status::STATE_COMPLETED;
  }
  // A step started by a direct order has no place in a tree (level -1): it
  // reports where a top node does.
  bool to_schedd = _level <= 0 || (_level == 1 && completed && job() && job()->stepType() == Job::BATCH);
  Ref<HierarchicalAcctOutboundTransaction> t(new HierarchicalAcctOutboundTransaction(this, 0, 0), fn);
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  for (CvMachine* m = children_acct_status.attrUiList().next(c); m; m = children_acct_status.attrUiList().next(c))
    if (Status* s = children_acct_status.attribute(c)) t->appendStatus(*m, *s);
  Startd* d = Startd::theStartd;
  const string& sid = id();
  if (to_schedd) {
    const string& host = t->schedd_node;
    bool queued = false;
    if (!host.empty() && d) {
      dprintfx(D_ALWAYS, "H_ACCT_SEND: Accounting update for step(%s) being sent to to schedd (%s) .\n",
               sid.c_str(), host.c_str());
      t->routeTo(CV_XactSchedd);
      queued = d->queueSchedd(host, t.get());
    }
    if (!queued)
      dprintfx(D_ALWAYS, "H_ACCT_SEND: Step %s unable to queue Hierarchical Accounting to %s.\n", sid.c_str(),
               host.c_str());
  } else if (_parent_node.empty()) {
    dprintfx(D_ALWAYS, "H_ACCT_SEND: The parent node is NOT assigned.\n");
  } else {
    int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : 9611;
    dprintfx(D_ALWAYS, "H_ACCT_SEND: Sending accounting update to parent startd at (%s).\n", _parent_node.c_str());
    t->routeTo(CV_XactStartd);
    // The parent's execution daemon has a queue of its own (host and port).
    if (!d || !d->queueSchedd(_parent_node, t.get(), port))
      dprintfx(D_ALWAYS, "H_ACCT_SEND: Step %s unable to queue Hierarchical accounting to %s.\n", sid.c_str(),
               _parent_node.c_str());
  }
  clearHierarchicalAcct();
}

void StartdStep::acctUpTheTree(Status& local) {
  const char* fn = __PRETTY_FUNCTION__;
  ChildrenStatusGuard childrenHold(*this, fn);
  // A copy taken before the step ended must not land over its final
  // accounting, which the intake records once the end is reported.
  {
    StepLockGuard stepHold(*this, fn);
    if (isTerminated()) return;
  }
  updateHierarchicalAcct(local);
}
