#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "net/MachineQueue.h"

// A queue that a daemon points at a new address (a manager moved, a port was
// reconfigured) while its worker or another owner takes and drops references,
// whose traces name the queue's address.
TEST(MachineQueueConcurrency, RetargetingWhileReferencesAreTakenIsSafe) {
  auto* q = new MachineQueue("127.0.0.1", 1, SockStream, AfInet);
  std::atomic<bool> done{false};
  std::thread referrer([&] {
    while (!done.load()) {
      q->get_ref();
      q->rel_ref();
    }
  });
  for (int i = 0; i < 20000; ++i)
    q->setQueueParameters(i % 2 ? "127.0.0.1" : "127.0.0.2", 1 + i % 7, i % 3 ? AfInet : AfInet6, SockStream);
  done = true;
  referrer.join();
  EXPECT_EQ(strncmp(q->identify().c_str(), "port ", 5), 0);
  EXPECT_EQ(q->display_ref(), 1);
  q->rel_ref();
}
