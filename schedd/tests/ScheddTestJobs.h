// Builds small jobs for the scheduling daemon's unit tests: a KmJob with
// the given id and one KmStep per step id. The caller holds one job
// reference and releases it with rel_ref.
#pragma once

#include <initializer_list>
#include <string>

#include "KmJob.h"
#include "KmStep.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"

inline KmJob* make_test_job(const std::string& id, std::initializer_list<const char*> step_ids) {
  auto* job = new KmJob;
  job->get_ref("test");
  job->id(string(id.c_str()));
  job->scheddHost(string("host"));
  int n = 0;
  for (const char* sid : step_ids) {
    auto* s = new KmStep;
    s->id(string(sid));
    s->number(n++);
    job->addStep(s);
  }
  return job;
}

inline KmStep* test_step(KmJob* job, int i) {
  Job::cursor_t c = nullptr;
  Step* s = job->getFirstJobStep(c);
  while (s && i-- > 0) s = job->getNextJobStep(c);
  return static_cast<KmStep*>(s);
}

// Drops the "test" reference of a step record the test made itself rather
// than filed in the daemon's trees. The record queued itself on its
// machines, which hold it until it is taken off them.
inline void release_test_record(ScheddStep* ss) {
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (auto* m = dynamic_cast<ScheddMachine*>(ss->machine_list[i])) m->dequeueStep(ss);
  ss->rel_stepRef("test");
}
