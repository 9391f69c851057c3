// HierarchicalOutboundTransaction is the base of the execution daemon's
// status and accounting sends about one step: the single-status reports to
// the scheduling daemon (JobStatusCmd 63, AcctUpdateCmd 60) and the messages
// that carry a list of (machine, Status) pairs up the step's node tree or to
// the scheduling daemon (HierarchicalStatusCmd 158, HierarchicalAcctCmd 160,
// each with a failure form that goes to the scheduling daemon when the
// parent cannot take it). It keeps the step (one reference on its job for
// the transaction's life), the step id, dispatch time and scheduling-daemon
// host copied at construction, the one Status a single report sends (owned;
// named status_copy because the framework's success word is `status`), the
// list a hierarchical message sends (statusList, which holds its own
// references on machines and Status), the answer read back, and the wire
// routines the sends share.
//
// Every wire routine stores its outcome in the success word (nonzero = sent)
// and answers it; a failure is logged with msg_prefix and the step id.
// A transaction belongs to its queue once queued; it runs on the queue's
// thread and gives up the process's thread control while it runs. The list
// is filled before the transaction is queued (the filler holds the step's
// children status lock); the queue's thread is then its only user.
#pragma once

#include <ctime>

#include "config/CvMachine.h"
#include "net/OutboundTransAction.h"
#include "job/Status.h"
#include "sdo/AttributedSet.h"
#include "util/Ref.h"
#include "util/String.h"

class StartdStep;

class HierarchicalOutboundTransaction : public OutboundTransAction {
 public:
  HierarchicalOutboundTransaction(int code, StartdStep* step, int retry_count, int retry_max);
  // Deletes the status and the list and releases the step.
  ~HierarchicalOutboundTransaction() override;
  void set_thread_control() override;

  int txStepId();
  // The dispatch time narrowed to 32 bits; read back on a decoding stream,
  // nothing on a freeing one.
  int txDispatchTime();
  // status_copy: full form for a peer below CV_VERSION_STATUS_FAST_PATH,
  // else fast path.
  int txStatus();
  // statusList: full form when the stream's peer version is below
  // CV_VERSION_STATUS_FAST_PATH, else the attributed set's fast path.
  int txStatusList();
  // The step's cumulative step usage, then its starter usage (fast path),
  // read under the step's cumulative usage lock; empty ones when not own.
  int txCumulativeUsages(bool own = true);
  int txEndOfRecord();
  // Reads the answer into ack and skips the rest of its record.
  int rxAck();

  // Adds (machine, a copy of status) at the end of statusList; a 160
  // message's copy carries a duplicate of the status's dispatch usage, a
  // 158 message's none.
  void appendStatus(CvMachine& machine, Status& status);
  // Appends every pair of this list to target, in order; a machine without
  // a Status is skipped.
  void copyStatusList(HierarchicalOutboundTransaction* target);
  // Zeroes the step's two cumulative usages (exclusive usage lock).
  void clearCumulativeUsages();
  // Debug listing of the pairs (only under the hierarchical debug flag).
  void printStatusList();
  // The Status of the list's first pair, or null.
  Status* firstStatus();
  // The local machine's pair in the list (names compared as machine
  // names), or null.
  Status* localStatus();
  // Whether a 158 list carries the cumulative usages on the wire: at the
  // versions that send them, with accounting on, when its first pair is
  // terminated (what every receiver reads by).
  bool usagesOnWire();

  // Sets the route word to CV_XactStartd -> to (CV_XactSchedd or
  // CV_XactStartd).
  void routeTo(int to) { receiver = to; }

  // Set by the send that took the step out of the starter table with its
  // final status: the transaction's end lowers the step's share of the
  // active-starter count.
  bool decrement_count_needed = false;
  int retry_count;
  int retry_max;
  const char* msg_prefix = "";
  string step_id;
  StartdStep* ss;
  AttributedSetX<CvMachine, Status> statusList;
  Element* elem = nullptr;
  time_t dispatch_time;
  int ack = 0;
  string schedd_node;
  Ref<Status> status_copy;

 protected:
  // Opens a hierarchical message: the route word, and the stream's peer
  // version set to the step's oldest version, which every later version
  // test of the message reads (peerVersion).
  void beginHierarchicalMessage();
  int peerVersion() const;
  // The name of the machine the message goes to (the queue's, else the
  // scheduling daemon's host), for the log.
  string destinationName();
  // The 158 exchange after its first log line: step id, dispatch time,
  // list; below CV_VERSION_ROLLUP_USAGES two ends of record, else the
  // cumulative usages when with_usages (the step's when own_usages, else
  // empty ones) and one end of record; then the answer. The success word (0 at the first failure).
  int exchangeStatusList(bool with_usages, bool own_usages = true);
  // The 160 exchange: step id, list, end of record, answer.
  int exchangeAcctList();
  // After 99: the node's number of networks as one int and an end of
  // record; the success word is the result of the two writes.
  void sendNumberOfNetworks();
  // Hands a copy of the list to fail (a failure form for the scheduling
  // daemon, which the caller has just made) and queues it to schedd_node;
  // logs notFound and drops fail when that host is not known. The queue
  // owns fail from then on.
  void queueFailureForm(HierarchicalOutboundTransaction* fail, const char* not_found);
  // The end of a report on a terminated step: its run directory goes and
  // its starter's logs are merged, once per starter (merged_StarterPid).
  // Takes the step lock; the caller must not hold it.
  void cleanupTerminatedStep();
  // Whether the status this report carries (status_copy, else for a 158
  // list the local machine's pair; a list without it speaks for this node
  // by ended_when_made) is terminated: the report's own copy, never the
  // step's status, which the starter's reports change under the step's
  // status lock while the report waits or runs on its queue's thread. A
  // single report without any status speaks for a step without one: ended.
  bool reportsEnd();
  // Whether the 158 list holds the local machine's pair and it is
  // terminated: only then do the usages it carries hold this node's own.
  bool listsOwnEnd();
  // Whether the step had ended here when its 158 report was made (read by
  // the maker under the step's status lock).
  bool ended_when_made = false;
};
