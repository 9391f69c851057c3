// StepList is a job's list of steps, in the order the job gives them. It is
// a JobStep, so a job's steps and a single step are walked alike
// (getFirstJobStep / getNextJobStep). It holds one reference on each step
// and attaches each to the job; the last rel_ref of a step deletes it.
// It travels with the job as one object list (full form, keyed by step id).
// Not thread-safe: the job's owner guards it. The settings getStepVars()
// answers are made on its first call (LazyMember: racing first calls share
// one object).
#pragma once

#include "job/ChildList.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "util/LazyMember.h"

class StepList : public JobStep {
 public:
  explicit StepList(Job* job);
  ~StepList() override;

  const string& id() const override;
  Step* getFirstJobStep(cursor_t& cursor) override;
  Step* getNextJobStep(cursor_t& cursor) override;
  int size() const override { return _steps.size(); }
  // A list has no settings of its own: these are never routed.
  StepVars& getStepVars() override { return _unused_vars.build(); }

  // Appends s (the list takes a reference and attaches s to the job).
  void append(Step* s) { _steps.append(s); }
  // Takes s off the list, dropping the list's reference.
  void remove(Step* s);
  ChildList<Step, Job>& list() { return _steps; }

 private:
  ChildList<Step, Job> _steps;
  LazyMember<StepVars> _unused_vars;
};
