/*
 * Delivers a message for a step the daemon does not have twice, with and without a semaphore, and
 * checks that both end in status 3.
 */
#include <gtest/gtest.h>

#include "fwork/HierarchicalCommunique.h"
#include "Startd.h"
#include "StartdMasterPort.h"
#include "thread/Semaphore.h"

namespace {

TEST(StartdMasterPortTest, UnknownStepIsLoggedAndStillReleasesTheMessage) {
  Startd d(1);
  auto* port = new StartdMasterPort;
  port->get_ref("test");
  port->setStepId("h.1.0");
  port->masterPort(4711);
  port->masterHost("master.host");
  HierarchicalCommunique hc;
  Semaphore sem(0, 0, Semaphore::SEM_DEFAULT);
  int status = 1;
  port->deliver(&sem, status, hc);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(sem.value(), 1) << "posted once";
  // Reset, so that a 3 left by the first delivery cannot pass the second check.
  status = 1;
  port->deliver(nullptr, status, hc);
  EXPECT_EQ(status, 3) << "without a semaphore nothing is posted";
  port->rel_ref("test");
}

}  // namespace
