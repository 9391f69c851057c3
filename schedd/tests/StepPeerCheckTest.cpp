// Who may ask about a step: an authenticated cluster daemon whose address
// is an address of one of the step's machines, whatever host it claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/PeerIdentity.h"
#include "net/testing/TestResolver.h"
#include "StepPeerCheck.h"

namespace {

TEST(StepPeerCheckTest, OnlyAnAuthenticatedDaemonAtAMachinesAddressIsADaemonOfTheStep) {
  const std::vector<std::string> names = {"127.0.0.2", "127.0.0.3"};
  struct Case {
    const char* what;
    bool authenticated, cluster_daemon;
    const char* address;
    const char* host;
    bool admitted;
  } cases[] = {
      {"the first machine", true, true, "127.0.0.2", "127.0.0.2", true},
      {"the second machine, claiming the first", true, true, "127.0.0.3", "127.0.0.2", true},
      {"an IPv4 address seen through IPv6", true, true, "::ffff:127.0.0.3", "127.0.0.3", true},
      {"another machine claiming a machine of the step", true, true, "127.0.0.9", "127.0.0.2", false},
      {"unauthenticated at a machine's address", false, true, "127.0.0.2", "127.0.0.2", false},
      {"a user at a machine's address", true, false, "127.0.0.2", "127.0.0.2", false},
      {"no address", true, true, "", "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.cluster_daemon;
    id.address = c.address;
    id.host = c.host;
    EXPECT_EQ(StepPeerCheck::isDaemonOf(&id, names), c.admitted) << c.what;
  }
  EXPECT_FALSE(StepPeerCheck::isDaemonOf(nullptr, names)) << "no identity";
  PeerIdentity daemon;
  daemon.authenticated = daemon.cluster_daemon = true;
  daemon.address = "127.0.0.2";
  // Both host names are declared before the calls that look them up; the one given no addresses is
  // the name that fails to resolve.
  TestHostName gone("no-such-machine.invalid");
  // The peer's address is one of several the machine's name stands for.
  TestHostName node("node2.example", {"192.0.2.9", "127.0.0.2"});
  EXPECT_FALSE(StepPeerCheck::isDaemonOf(&daemon, {})) << "a step without machines";
  EXPECT_FALSE(StepPeerCheck::isDaemonOf(&daemon, {"no-such-machine.invalid"}))
      << "a name that does not resolve";
  // A name that fails to resolve must not end the search, or one dead machine would shut out the
  // daemons of the others.
  EXPECT_TRUE(StepPeerCheck::isDaemonOf(&daemon, {"no-such-machine.invalid", "127.0.0.2"}));
  EXPECT_TRUE(StepPeerCheck::isDaemonOf(&daemon, {"node2.example"})) << "a name that resolves to the peer";
}

TEST(StepPeerCheckTest, PlainAddressUnwrapsOnlyMappedIpv4) {
  EXPECT_EQ(StepPeerCheck::plainAddress("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(StepPeerCheck::plainAddress("10.1.2.3"), "10.1.2.3");
  // The prefix alone is not enough: what follows here is a hexadecimal group and not a dotted IPv4
  // address, so the text stays whole.
  EXPECT_EQ(StepPeerCheck::plainAddress("::ffff:abcd"), "::ffff:abcd");
  EXPECT_EQ(StepPeerCheck::plainAddress("::1"), "::1");
}

}  // namespace
