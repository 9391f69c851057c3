// The root send of a hierarchical message on a thread of its own: the
// thread takes one reference on the communique (which holds its payload) and
// drops it when the send is over. Answers the thread number, or a negative
// value when no thread could be started (the communique then stays unsent
// and keeps only the caller's references).
#pragma once

#include "fwork/HierarchicalCommunique.h"
#include "thread/Thread.h"

inline int start_root_send(HierarchicalCommunique* hc) {
  ThreadAttrs attrs;
  hc->get_ref("HierarchicalCommunique::rootSend");
  int rc = Thread::start(attrs, HierarchicalCommunique::rootSend, hc, 0, "HierarchicalCommunique::rootSend");
  if (rc < 0) hc->rel_ref("HierarchicalCommunique::rootSend");
  return rc;
}
