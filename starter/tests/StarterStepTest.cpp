// Steps decoded in the starter are StarterSteps, and a job sent as the
// execution daemon sends it arrives whole.
#include <gtest/gtest.h>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "StarterStep.h"

namespace {

// Encodes a one-step job into a memory buffer under the daemon-to-starter route flag, decodes
// those bytes under the same flag, and checks the type and fields of the step that comes out.
TEST(StarterStepTest, AJobFromTheDaemonDecodesIntoStarterSteps) {
  // Decoding creates its steps through this function, so it has to be set before in.route. It is
  // static, hence the null at the end.
  Step::_allocFcn = StarterStep::createStarterStep;
  Job* sent = jobtest::make_job(1, 1, 1);
  sent->get_ref("test");
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  out.encode();
  out.routeFlag(make_route_flag(CV_XactStartd, CV_XactStarter, SendJobStepCmd));
  Element* e = sent;
  ASSERT_TRUE(out.route(e) && out.endofrecord(1));
  // The bytes are taken only after endofrecord has completed the record.
  CvStream in(new BufferFileDesc(buf->bytes()));
  in.decode();
  in.routeFlag(make_route_flag(CV_XactStartd, CV_XactStarter, SendJobStepCmd));
  Job* got = new Job;
  got->get_ref("test");
  Element* g = got;
  ASSERT_TRUE(in.route(g));
  Job::cursor_t c = nullptr;
  auto* s = dynamic_cast<StarterStep*>(got->getFirstJobStep(c));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->id().c_str()), "h1.42.0");
  EXPECT_EQ(s->hierarchical_level, -1);
  got->rel_ref("test");
  sent->rel_ref("test");
  Step::_allocFcn = nullptr;
}

}  // namespace
