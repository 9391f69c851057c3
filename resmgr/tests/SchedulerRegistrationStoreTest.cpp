// The resource manager's registrations in "scheduler_registrations": kept
// across restarts, re-read before every change, and unchanged in memory
// when the file cannot be had.
#include <gtest/gtest.h>

#include "rmdSchedulerRegistrationManager.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {
// Exercises the registration store through several managers that share one spool directory, each
// standing for a daemon that has just started. Every manager is given its directory before it
// loads, because the load reads from there. Changes made by one manager must reach the others
// through the file.
struct StoreFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
  }
  std::unique_ptr<rmdSchedulerRegistrationManager> manager(const std::string& where) {
    auto m = std::make_unique<rmdSchedulerRegistrationManager>();
    m->spoolDirectory(string(where.c_str()));
    m->loadSchedulerRegistrations();
    return m;
  }
  static SchedulerRegistration* reg(const char* id, int port) {
    auto* r = SchedulerRegistration::createNew();
    r->set_scheduler_id(string(id));
    r->set_scheduler_hostname(string("sched.example"));
    r->set_scheduler_port(port);
    return r;
  }
  TempDir dir{"rmregs"};
};
}  // namespace

TEST_F(StoreFixture, RegistrationsSurviveARestartAndChangesApplyToTheFile) {
  // This manager loads while the spool is still empty, so it can learn of s2 only by reading the
  // file again.
  auto m = manager(dir.path());
  EXPECT_EQ(m->addSchedulerRegistration(reg("s1", 7001)), 1);
  // A second resource manager on the same spool adds its own.
  auto other = manager(dir.path());
  EXPECT_EQ(other->addSchedulerRegistration(reg("s2", 7002)), 1);
  EXPECT_EQ(m->addSchedulerRegistration(reg("s3", 7003)), 1);
  EXPECT_EQ(m->count(), 3) << "s2 was read back before s3 was added";

  auto restarted = manager(dir.path());
  ASSERT_EQ(restarted->count(), 3);
  SchedulerRegistration* s2 = restarted->getSchedulerRegistration(string("s2"));
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->scheduler_port(), 7002);
  EXPECT_EQ(s2->scheduler_hostname(), string("sched.example"));

  EXPECT_TRUE(restarted->removeSchedulerRegistration(string("s1")));
  EXPECT_FALSE(restarted->removeSchedulerRegistration(string("nobody")));
  EXPECT_FALSE(restarted->lastChangeFailed()) << "an unknown id is no file failure";
  // Yet another manager reads the file: of the three registrations only s1 is gone, and the failed
  // removal took nothing.
  EXPECT_EQ(manager(dir.path())->count(), 2);
}

TEST_F(StoreFixture, AnUnavailableFileChangesNothing) {
  // The directory is never created, so the file can be neither read nor written.
  auto m = manager(dir.path() + "/missing");
  auto* r = reg("s1", 7001);
  // The test keeps its own reference, so the registration stays valid whatever the refused add
  // does with it.
  r->get_ref("test");
  EXPECT_EQ(m->addSchedulerRegistration(r), 0);
  EXPECT_TRUE(m->lastChangeFailed());
  EXPECT_EQ(m->count(), 0);
  EXPECT_FALSE(m->removeSchedulerRegistration(string("s1")));
  // Here the failure is that of the file. An id that is merely unknown also answers false but
  // leaves this flag unset, so a caller needs both to tell them apart.
  EXPECT_TRUE(m->lastChangeFailed());
  r->rel_ref("test");
}
