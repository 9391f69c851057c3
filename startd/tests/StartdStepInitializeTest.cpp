// A decoded step is completed for this node only when its job carries a
// status for this machine: without one (no machine at all, or another
// machine only) initialize fails and leaves the step without a status, so
// that the start order is answered as failed.
#include "StartdTestFixture.h"

namespace {
using namespace startd_unit;

TEST(StartdStepInitializeTest, OnlyAStatusOfThisMachineCompletesTheStep) {
  Startd daemon{1};
  struct Case {
    const char* name;
    const char* machine;  // null: the job names no machine
    int answer;
  } cases[] = {
      {"no machine in the job", nullptr, 1},
      {"another machine only", "elsewhere.example", 1},
      {"this machine", "", 0},
  };
  for (const Case& c : cases) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string("h.5"));
    auto* s = new StartdStep;
    s->id("h.5.0");
    if (c.machine) {
      Status st;
      st.state(Status::STATE_PENDING);
      std::string name = *c.machine ? c.machine : local_host_name().c_str();
      s->machines().add(*test_machine(name.c_str()), &st);
    }
    j->addStep(s);
    EXPECT_EQ(s->initialize(), c.answer) << c.name;
    EXPECT_EQ(s->_status != nullptr, c.answer == 0) << c.name;
    s->unref("test");
  }
}

}  // namespace
