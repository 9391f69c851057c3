// JobStep is what a job's steps and a job's step list have in common: both
// can be walked as a list of steps (a step is its own one-element list), and
// both carry step variables. Step and StepList derive from it.
//
// The calling thread's route transaction: routing code that must leave some
// steps out of an encoded job (a job buffer or a history record holding one
// step) installs a transaction whose enableRoute(Element*) admits only the
// elements wanted; Step::enableRoute and Job::enableRoute ask it. The
// installer restores the previous one when it is done.
// Not thread-safe: the job's owner guards it.
#pragma once

#include "job/StepVars.h"
#include "sdo/Context.h"
#include "util/UiList.h"

class Job;
class Step;
class TransAction;

class JobStep : public Context {
 public:
  typedef UiList<Step>::cursor_t cursor_t;

  JobStep() = default;

  virtual const string& id() const = 0;
  // The first step of the list (cursor set for getNextJobStep), or null.
  virtual Step* getFirstJobStep(cursor_t& cursor) = 0;
  virtual Step* getNextJobStep(cursor_t& cursor) = 0;
  virtual int size() const = 0;
  virtual StepVars& getStepVars() = 0;
  StepVars& stepVars() { return getStepVars(); }
  // The job the step belongs to (not a reference), or null.
  virtual Job* job() const { return _job; }

 protected:
  Job* _job = nullptr;
};

// The calling thread's route transaction (null: every element is routed).
TransAction* current_route_transaction();
// Installs t for the calling thread and answers the one it replaces.
TransAction* set_current_route_transaction(TransAction* t);
// Nonzero when the calling thread's route transaction admits e.
int route_admits(Element* e);
