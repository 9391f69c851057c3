// A step's reports up its node tree: the status its roll-up collected and
// this node's accounting in the hierarchical messages, to the parent
// execution daemon or straight to the scheduling daemon.
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "job/Job.h"
#include "job/Status.h"
#include "HierarchicalAcctOutboundTransaction.h"
#include "HierarchicalStatusOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// The log lines of one kind of message.
struct Texts {
  const char* prefix;
  const char* no_schedd;  // step id, host
  const char* to_schedd;  // host (after the step id when step_first)
  bool step_first;
  const char* no_parent;  // step id, parent
  const char* to_parent;  // parent
};

const Texts kStatusTexts = {"H_STATUS_SEND",
                            "H_STATUS_SEND: Step %s unable to queue Hierarchical Status to %s.\n",
                            "H_STATUS_SEND: Status update to schedd (%s).\n",
                            false,
                            "H_STATUS_SEND: Step %s unable to queue Hierarchical Status to %s.\n",
                            "H_STATUS_SEND: Status update to parent Startd at (%s).\n"};

// Fills t with the pairs (in order; a machine without a Status is
// skipped), or with the local pair when there are none given, and queues
// it: to the scheduling daemon, or to the parent's execution daemon (its
// stream port). A transaction that no queue takes ends here.
void queue_hierarchical(StartdStep* step, HierarchicalOutboundTransaction* t, bool to_schedd, const Texts& x,
                        AttributedSetX<CvMachine, Status>* pairs = nullptr) {
  const char* fn = __PRETTY_FUNCTION__;
  Ref<HierarchicalOutboundTransaction> held(t, fn);
  if (pairs) {
    // The local machine's pair first: receivers read the usages by the
    // first pair, which must be this node's own when it is listed.
    const string local = local_host_name();
    for (int own = 1; own >= 0; --own) {
      AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
      for (CvMachine* m = pairs->attrUiList().next(c); m; m = pairs->attrUiList().next(c))
        if ((Machine::nameCompare(m->name(), local.c_str()) == 0) == (own == 1))
          if (Status* st = pairs->attribute(c)) t->appendStatus(*m, *st);
    }
  } else {
    auto local = Ref<Machine>::adopt(Machine::get_machine(local_host_name().c_str()), fn);
    if (auto* m = dynamic_cast<CvMachine*>(local.get())) t->appendStatus(*m, *step->_status);
  }
  Startd* d = Startd::theStartd;
  const string& sid = step->id();
  if (to_schedd) {
    const string& host = t->schedd_node;
    if (!host.empty() && d) {
      if (x.step_first)
        dprintfx(D_ALWAYS, x.to_schedd, sid.c_str(), host.c_str());
      else
        dprintfx(D_ALWAYS, x.to_schedd, host.c_str());
      t->routeTo(CV_XactSchedd);
    }
    if (host.empty() || !d || !d->queueSchedd(host, t))
      dprintfx(D_ALWAYS, x.no_schedd, sid.c_str(), host.c_str());
  } else if (step->_parent_node.empty()) {
    dprintfx(D_ALWAYS, "%s: The parent node is NOT assigned.\n", x.prefix);
  } else {
    const string& parent = step->_parent_node;
    int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : 9611;
    dprintfx(D_ALWAYS, x.to_parent, parent.c_str());
    t->routeTo(CV_XactStartd);
    // The daemon's queues are keyed by host and port: the parent's
    // execution daemon gets a queue of its own.
    if (!d || !d->queueSchedd(parent, t, port)) dprintfx(D_ALWAYS, x.no_parent, sid.c_str(), parent.c_str());
  }
}

// A step started by a direct order has no place in a tree (level -1): it
// has no parent, and its reports go where the top node's go.
bool goes_to_schedd(StartdStep* step, bool to_schedd) {
  if (to_schedd || step->_level <= 0) return true;
  return step->_level == 1 && step->_status && step->_status->state() == Status::STATE_COMPLETED &&
         step->job() && step->job()->stepType() == Job::BATCH;
}
}  // namespace

void StartdStep::sendHierarchicalStatus(bool to_schedd) {
  if (_hstate == Status::STATE_UNINITIALIZED) {
    dprintfx(D_TRANSACTION, "H_STATUS_SEND: Step %s has no hierarchical status to update.\n", id().c_str());
    return;
  }
  const char* fn = __PRETTY_FUNCTION__;
  {
    Ref<HierarchicalStatusOutboundTransaction> t(new HierarchicalStatusOutboundTransaction(this, 0, 0), fn);
    Startd* d = Startd::theStartd;
    // A step that has ended here, and whose own report is in this cycle,
    // leaves the table before its final report goes; the report holds the
    // step until it has gone.
    if (d && !(Flags & 0x8000) && isTerminated() && !newStatusUpdate(local_host_name())) {
      t->decrement_count_needed = d->Starters.removeEntry(this);
      hier_final_sent = true;
    }
    if (d && (Flags & 0x10000)) {
      d->Starters.removeHicEntry(this);
      hier_final_sent = true;
    }
    queue_hierarchical(this, t.get(), goes_to_schedd(this, to_schedd), kStatusTexts, &children_status);
  }
  // Closed whatever became of the send.
  resetHierarchicalStatus();
  children_status.clearList();
  clearReportedChildren();
  releaseHierarchicalCycle();
}
