// ScheddJobStartOrder is the scheduling daemon's start order: the payload of
// the one hierarchical message that starts a step on all its machines. It
// carries the step id, the oldest protocol version among the step's machines
// and the job: as the Job object for peers below CV_VERSION_JOB_BUFFER (or
// of unknown version), else as a job buffer already encoded in the oldest
// peer's form and holding only the step being started.
//
// When the message has reached every machine it tells the registered
// external schedulers (an UpdateStepRmEvent); when a machine fails, the step
// is vacated on a thread of its own (KmDaemon::forceVacatesThread), by id,
// so a step that has left the daemon meanwhile is simply not found.
//
// Ownership: reference counted as every HierarchicalData; the order holds one
// reference on its step (released by the destructor) and, without a buffer,
// one on the job. The constructor runs under the step's write lock held by
// the caller; encode and the reports run on the message's sending thread.
#pragma once

#include "job/JobStartOrder.h"
#include "util/String.h"

class KmStep;

class ScheddJobStartOrder : public JobStartOrder {
 public:
  ScheddJobStartOrder(KmStep* step, int flag);
  explicit ScheddJobStartOrder(int flag);
  ~ScheddJobStartOrder() override;

  // The framework's allocation hook: an empty order, filled by decoding.
  static JobStartOrder* allocScheddJobStartOrder(int flag);

  void reportSuccess() override;
  void reportFailure() override;

  KmStep* step = nullptr;
  // The step cluster the order is for (steps spread over clusters).
  string cluster_name;

  // The route-flag word of the job buffer: sender the scheduling daemon,
  // receiver a buffer, code HierarchicalJobBuffer.
  static constexpr unsigned kJobBufferRoute = 0x2a0000e3u;
};
