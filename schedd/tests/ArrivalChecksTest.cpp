// A step's wall-clock limits against its class.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "net/PeerIdentity.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClassLimits : public ::testing::Test {
 protected:
  void SetUp() override { CvConfig::initialize(); }
  void TearDown() override { CvConfig::initialize(); }
  static void class_limits(const char* name, int64_t hard, int64_t soft) {
    auto* c = dynamic_cast<CvClass*>(CvConfig::add_stanza(string(name), CV_ClassType));
    ASSERT_NE(c, nullptr);
    c->set_int64(CV_VarClassWallClockHardLimit, hard);
    c->set_int64(CV_VarClassWallClockSoftLimit, soft);
  }
};

TEST_F(ClassLimits, WallClockLimitsAreCheckedAgainstTheStepsClass) {
  class_limits("default", -1, -1);
  class_limits("short", 1800, 1200);
  const std::string hard_text =
      "The hard wall clock limit, 01:00:00 (3600 seconds), for step h.1.0, exceeds the hard wall clock limit, "
      "00:30:00 (1800 seconds), for class short. ";
  const std::string soft_text =
      "The soft wall clock limit, 00:40:00 (2400 seconds), for step h.1.0, exceeds the soft wall clock limit, "
      "00:20:00 (1200 seconds), for class short. ";
  const struct {
    const char* name;
    const char* cls;
    int64_t hard, soft;
    bool valid;
    std::string message;
  } cases[] = {
      {"hard over", "short", 3600, 600, false, hard_text},
      {"soft over", "short", 1800, 2400, false, soft_text},
      {"both over: hard, then soft", "short", 3600, 2400, false, hard_text + soft_text},
      {"equal limits fit", "short", 1800, 1200, true, ""},
      {"no step limit", "short", -1, -1, true, ""},
      {"unlimited class", "default", 3600, 2400, true, ""},
      {"a class without a stanza takes the default's", "nosuch", 999999, 999999, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KmJob* job = make_test_job("h.1", {"h.1.0"});
    KmStep* s = test_step(job, 0);
    s->stepVars().job_class = c.cls;
    s->stepVars().wallClockLimit().set(c.hard, c.soft);
    string message;
    EXPECT_EQ(s->validWallClockLimit(message), c.valid);
    EXPECT_EQ(std::string(message.c_str()), c.message);
    job->rel_ref("test");
  }
}

TEST_F(ClassLimits, WithoutAnyClassStanzaEveryStepFits) {
  KmJob* job = make_test_job("h.4", {"h.4.0"});
  KmStep* s = test_step(job, 0);
  s->stepVars().job_class = "short";
  s->stepVars().wallClockLimit().set(3600, 3600);
  string message;
  EXPECT_TRUE(s->validWallClockLimit(message));
  EXPECT_EQ(message.length(), 0);
  job->rel_ref("test");
}

TEST_F(ClassLimits, AClassLimitBelowZeroNeverFails) {
  class_limits("default", -1, -1);
  class_limits("open", -5, -1);
  KmJob* job = make_test_job("h.2", {"h.2.0"});
  KmStep* s = test_step(job, 0);
  s->stepVars().job_class = "open";
  s->stepVars().wallClockLimit().set(3600, 3600);
  string message;
  EXPECT_TRUE(s->validWallClockLimit(message));
  job->rel_ref("test");
}

}  // namespace
