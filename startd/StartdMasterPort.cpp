/*
 * Finds the step that a master-port message names and queues the port and host for its starter.
 */
#include "StartdMasterPort.h"

#include "SendMasterPortOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

void StartdMasterPort::deliver(Semaphore* sem, int& status, HierarchicalCommunique&) {
  dprintfx(D_TRANSACTION, "H_SENDPORT: StartdMasterPort::deliver is called.\n");
  StartdStep* step = Startd::theStartd->Starters.getEntry(getStepId());
  status = HIC_OK + 1;
  if (step) {
    step->enQueue(new SendMasterPortOutboundTransaction(step, masterPort(), masterHost()));
    step->unref(__PRETTY_FUNCTION__);
  } else {
    dprintfx(D_ALWAYS, "H_SENDPORT: Unable to locate job data for step %s. Can't contact starter.\n",
             getStepId().c_str());
  }
  // Posted on both paths, so a waiter is released even when the step is unknown.
  if (sem) sem->v();
}
