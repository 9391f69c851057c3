// Builds small jobs for the scheduling daemon's unit tests: a KmJob with
// the given id and one KmStep per step id. The caller holds one job
// reference and releases it with rel_ref.
#pragma once

#include <initializer_list>
#include <string>

#include "schedd/KmJob.h"
#include "schedd/KmStep.h"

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
