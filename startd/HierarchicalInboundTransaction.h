// HierarchicalInboundTransaction is the base of the execution daemon's
// readers of the step reports its children send up a node tree
// (HierarchicalStatusCmd 158, HierarchicalAcctCmd 160): the reading
// routines for the fields of those messages, the addition of a child's
// cumulative usages to the step's, and the look-up of the step.
//
// Every routine stores its outcome in the success word (nonzero = read) and
// answers it; a failure is logged with msg_prefix. The list decoder fails
// closed (a failed read leaves what was merged before it, never a half
// pair). The step found by locateStep is held with one reference on its
// job (ss) until the handler releases it (releaseStep) or is destroyed.
// Runs on the connection's thread; ack starts at -1.
#pragma once

#include <ctime>

#include "config/CvMachine.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "sdo/AttributedSet.h"
#include "InboundStartd.h"
#include "util/String.h"

class StartdStep;

class HierarchicalInboundTransaction : public InboundStartd {
 public:
  // Releases the step when the handler has not.
  ~HierarchicalInboundTransaction() override;
  void set_thread_control() override;

  int rxStepId();
  // One 32-bit int into dispatch_time (written back on an encoding stream,
  // nothing on a freeing one).
  int rxDispatchTime();
  // statusList: full form when the peer's version is below
  // CV_VERSION_STATUS_FAST_PATH, else the attributed set's fast path.
  int rxStatusList();
  int rxSkipRecord();
  // Zeroes both usages, then reads stepUsage and, when that worked,
  // starterUsage (fast path).
  int rxCumulativeUsages();
  // Adds the two usages read into the step's totals of its children's
  // usages (StartdStep::addChildUsages), which the step's own reports
  // send with its own. REQUIRES: ss. Always 1.
  int accumulateUsages();
  // Finds step_id in the starter table, else among the rebuilt steps held
  // for a collection (the Hic table), under the table's HIC lock: 1 and ss
  // set (ack 1), or 0 and ss null.
  int locateStep();
  // Drops the reference locateStep took.
  void releaseStep();

  const char* msg_prefix = "";
  string step_id;
  StartdStep* ss = nullptr;
  AttributedSetX<CvMachine, Status> statusList;
  Element* elem = nullptr;
  time_t dispatch_time = 0;
  Rusage stepUsage;
  Rusage starterUsage;
  int ack = -1;

 protected:
  const char* senderName() const;
};
