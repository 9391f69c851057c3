/*
 * Forwards a job's step walk and removal to one ChildList; a null cursor starts the walk.
 */
#include "job/StepList.h"

StepList::StepList(Job* job) : _steps(job) {}

StepList::~StepList() {
  _steps.clearList();
}

const string& StepList::id() const {
  // Static, since the returned reference must outlive the call.
  static const string kNone;
  return kNone;
}

Step* StepList::getFirstJobStep(cursor_t& cursor) {
  cursor = nullptr;
  return _steps.next(cursor);
}

Step* StepList::getNextJobStep(cursor_t& cursor) {
  return _steps.next(cursor);
}

void StepList::remove(Step* s) {
  cursor_t c = nullptr;
  _steps.delete_elem(s, c);
}
