// What a daemon believes about a peer comes from its authenticated identity:
// one table of peers against the four questions.
#include <gtest/gtest.h>

#include "fwork/CvUserCommand.h"
#include "fwork/PeerTrust.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "util/SimpleVector.h"

namespace {

// Sets two pieces of state that the checks read outside the identity itself: this host is "node-a"
// and "alice" is the sole administrator. Both settings go through global functions and would
// outlast the test, so TearDown puts the saved host name back and leaves an empty administrator
// list for whatever runs next.
class PeerTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_host_ = local_host_name();
    set_local_host_name("node-a");
    Vector<string> admins(0, 5);
    admins.insert(string("alice"));
    CvUserCommand::setAdministrators(admins);
  }
  void TearDown() override {
    CvUserCommand::setAdministrators(Vector<string>(0, 5));
    set_local_host_name(saved_host_.c_str());
  }
  string saved_host_;
};

// Arguments follow the order of the assignments below. cluster_daemon is passed separately from
// uid and user, so a row can pair a root identity with a peer that is not counted as a daemon.
PeerIdentity peer(bool authenticated, int uid, const char* user, const char* host, const char* address,
                  bool cluster_daemon) {
  PeerIdentity p;
  p.authenticated = authenticated;
  p.uid = uid;
  p.user = user;
  p.host = host;
  p.address = address;
  p.cluster_daemon = cluster_daemon;
  return p;
}

TEST_F(PeerTrustTest, EachCheckBelievesOnlyTheAuthenticatedIdentity) {
  // Asked for at run time so that the product account row does not depend on one fixed account
  // name.
  const std::string product = PeerIdentity::productAccount().c_str();
  struct Case {
    const char* what;
    PeerIdentity id;
    bool daemon, admin, local;
    const char* account_host;  // null: daemon_account_host answers false
  } cases[] = {
      {"unauthenticated root claiming this host", peer(false, 0, "root", "node-a", "127.0.0.1", false), false,
       false, false, nullptr},
      {"root daemon on loopback", peer(true, 0, "root", "node-a", "127.0.0.1", true), true, false, true,
       "node-a"},
      {"product account daemon over unix", peer(true, 4242, product.c_str(), "node-a", "unix", true), true,
       false, true, "node-a"},
      {"root daemon of another host by stream", peer(true, 0, "root", "node-b", "10.0.0.2", true), true,
       false, false, "node-b"},
      {"root daemon naming this host in capitals", peer(true, 0, "root", "NODE-A", "10.0.0.1", true), true,
       false, true, "NODE-A"},
      {"wrong account on a cluster machine", peer(true, 1001, "bob", "node-a", "127.0.0.1", false), false,
       false, false, nullptr},
      {"administrator, not a daemon", peer(true, 1002, "alice", "node-b", "10.0.0.2", false), false, true,
       false, nullptr},
      {"administrator's name without authentication", peer(false, 1002, "alice", "node-b", "10.0.0.2", false),
       false, false, false, nullptr},
      {"uid without a name here", peer(true, 1003, "", "node-b", "10.0.0.2", false), false, false, false,
       nullptr},
      // The framework names a datagram from another host by its address and
      // never counts it a cluster daemon; its credential still names the
      // host it was made on.
      {"root datagram from another host", peer(true, 0, "root", "node-b", "10.0.0.2", false), false, false,
       false, "node-b"},
      {"other account's datagram from another host", peer(true, 1001, "bob", "node-b", "10.0.0.2", false),
       false, false, false, nullptr},
      {"root credential without a host", peer(true, 0, "root", "", "10.0.0.2", false), false, false, false,
       nullptr},
  };
  for (const Case& c : cases) {
    // c.what is the label that tells in a failure which row went wrong, since all rows share these
    // lines.
    EXPECT_EQ(is_cluster_daemon(&c.id), c.daemon) << c.what;
    EXPECT_EQ(is_cluster_administrator(&c.id), c.admin) << c.what;
    // Host names compare without regard to case: "NODE-A" counts as local to "node-a", yet
    // daemon_account_host below hands back the spelling "NODE-A" as it came.
    EXPECT_EQ(is_local_cluster_daemon(&c.id), c.local) << c.what;
    // Preset to a marker so that a false answer that still wrote to the output is caught. The
    // "bob" rows must leave "unchanged", while the root row from node-b must replace it with
    // "node-b".
    string host("unchanged");
    EXPECT_EQ(daemon_account_host(&c.id, host), c.account_host != nullptr) << c.what;
    EXPECT_STREQ(host.c_str(), c.account_host ? c.account_host : "unchanged") << c.what;
  }
  // A missing identity gets the same answer as an unauthenticated one: false from each of the four
  // checks, without a crash.
  string host("unchanged");
  EXPECT_FALSE(is_cluster_daemon(nullptr));
  EXPECT_FALSE(is_cluster_administrator(nullptr));
  EXPECT_FALSE(is_local_cluster_daemon(nullptr));
  EXPECT_FALSE(daemon_account_host(nullptr, host));
}

}  // namespace
