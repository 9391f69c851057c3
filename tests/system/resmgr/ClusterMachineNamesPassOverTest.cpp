// The cluster's machine names when the resource manager breaks off its
// answer (it takes the connection and closes it, as while it restarts):
// nothing is taken from it, and with no other manager the names are the
// machine stanzas of the configuration.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "api/query/ClusterMachineNames.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMasterConfig.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/CvError.h"

namespace {

class ClusterMachineNamesPassOver : public ResMgrFixture {
 protected:
  ClusterMachineNamesPassOver() : ResMgrFixture("resmgrpassover") {}
};

TEST_F(ClusterMachineNamesPassOver, AManagerThatBreaksOffIsPassedOver) {
  // The manager's port: every connection is taken and closed at once.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  int taken = 0;
  std::thread closer([listener, &taken] {
    for (;;) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) return;
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      ++taken;
      close(c);
    }
  });
  write_config("root", free_port(), free_port(),
               "[machine 127.0.0.5]\ncpus = 1\n[machine 127.0.0.9]\ncpus = 1\n");
  setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
  CvConfig::initialize();
  CvMasterConfig master;
  CvConfigParser parser;
  try {
    parser.read_configuration(master);
  } catch (CvError* e) {
    ADD_FAILURE() << e->text().c_str();
    delete e;
  }
  std::vector<string> got;
  int n = getClusterMachineNamesFromResd(got);
  shutdown(listener, SHUT_RDWR);
  closer.join();
  close(listener);
  EXPECT_EQ(taken, 1) << "the manager was asked";
  ASSERT_EQ(n, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].c_str(), "127.0.0.5");
  EXPECT_STREQ(got[1].c_str(), "127.0.0.9");
}

}  // namespace
