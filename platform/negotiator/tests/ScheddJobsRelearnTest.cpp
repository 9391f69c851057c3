// A central manager that took over, or started after a scheduling daemon,
// learns the daemon's jobs: the first machine record of a daemon it has had
// neither a job nor a reset from asks it for all its jobs, and only that
// once; a daemon it knows keeps its steps (nothing is forgotten).
#include <gtest/gtest.h>

#include <functional>

#include "NegotiatorDaemon.h"
#include "config/CvMachine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

Job* idle_job(const char* id, const char* step) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->id(string(id));
  auto* c = new Credential;
  c->userName(string("alice"));
  j->credential(c);
  Step* s = Step::createNew();
  s->id(string(step));
  j->addStep(s);
  return j;
}

TEST(ScheddJobsRelearnTest, AnUnknownScheddsFirstRecordAsksForItsJobs) {
  Thread::initialize();
  struct Case {
    const char* what;
    std::function<void(NegotiatorDaemon&)> before;
    std::vector<int> asked;  // by each of two records in a row
  } cases[] = {
      {"a daemon never heard from is asked once", nullptr, {1, 0}},
      {"a daemon whose job came first is not asked",
       [](NegotiatorDaemon& d) {
         Job* j = idle_job("127.0.0.1.1", "127.0.0.1.1.0");
         d.jobArrived(j, "127.0.0.1");
         j->rel_ref("test");
       },
       {0, 0}},
      {"a daemon that reset is not asked again",
       [](NegotiatorDaemon& d) { d.scheddReset("127.0.0.1"); },
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NegotiatorDaemon d;
    if (c.before) c.before(d);
    const int idle = d.idleSteps();
    Ref<CvMachine> m(new CvMachine("127.0.0.1"), "test");
    std::vector<int> asked;
    for (int i = 0; i < 2; ++i) asked.push_back(d.machineRecord(m.get(), "127.0.0.1"));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(d.idleSteps(), idle) << "no step is forgotten";
    // Another daemon is a daemon of its own.
    EXPECT_EQ(d.machineRecord(m.get(), "127.0.0.2"), 1);
  }
}

}  // namespace
