/*
 * Checks who may give an order in a user's name by comparing CmdUser with the identity set on the
 * command. The administrators' list is static in CvUserCommand and shared by all commands, so the
 * fixture fills it before each test and empties it afterwards.
 */
#include <gtest/gtest.h>

#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"

namespace {

class UserOrder : public CvUserCommand {
 public:
  void do_command() override {}
};

// The name is filled in even for an unauthenticated peer, so the tests can show that a name alone
// does not count.
PeerIdentity peer(bool authenticated, const char* user) {
  PeerIdentity id;
  id.authenticated = authenticated;
  id.uid = authenticated ? 1234 : -1;
  id.user = user;
  return id;
}

class CvUserCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    Vector<string> admins(0, 5);
    admins.insert(string("root"));
    // An empty entry in the list must not make an administrator of a peer that has no name.
    admins.insert(string(""));
    admins.insert(string("carol"));
    CvUserCommand::setAdministrators(admins);
  }
  void TearDown() override { CvUserCommand::setAdministrators(Vector<string>(0, 5)); }
};

}  // namespace

// Two empty names would compare equal, so the empty CmdUser case passes only if a nameless peer is
// refused before any comparison.
TEST_F(CvUserCommandTest, OnlyTheNamedUserOrAnAdministratorMayGiveTheOrder) {
  struct Case {
    const char* what;
    bool has_peer;
    bool authenticated;
    const char* peer_user;
    const char* cmd_user;
    int want;
  } cases[] = {
      {"the user the command names", true, true, "alice", "alice", 1},
      {"another user", true, true, "bob", "alice", 0},
      {"names compare exactly", true, true, "Alice", "alice", 0},
      {"an administrator for another user", true, true, "carol", "alice", 1},
      {"an administrator for itself", true, true, "root", "root", 1},
      {"an unauthenticated peer naming itself", true, false, "alice", "alice", 0},
      {"an unauthenticated administrator", true, false, "carol", "alice", 0},
      {"a uid without a name, empty CmdUser", true, true, "", "", 0},
      {"a uid without a name, empty administrator listed", true, true, "", "alice", 0},
      {"no peer known", false, false, "", "alice", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeerIdentity id = peer(c.authenticated, c.peer_user);
    UserOrder t;
    t.CmdUser = c.cmd_user;
    // Without this call the command has no identity at all, and the answer must be 0.
    if (c.has_peer) t.setPeerIdentity(&id);
    EXPECT_EQ(t.cmdUserMatchesPeer(), c.want);
  }
}

TEST_F(CvUserCommandTest, ReplacingTheAdministratorsTakesEffectAtOnce) {
  PeerIdentity id = peer(true, "carol");
  UserOrder t;
  t.CmdUser = "alice";
  t.setPeerIdentity(&id);
  EXPECT_EQ(t.cmdUserMatchesPeer(), 1);
  Vector<string> others(0, 5);
  others.insert(string("dave"));
  CvUserCommand::setAdministrators(others);
  // The same command object changes its answer, so the list is consulted at every call.
  EXPECT_EQ(t.cmdUserMatchesPeer(), 0);
  // The list is a copy: changing the caller's vector afterwards changes nothing.
  others[0] = "carol";
  EXPECT_EQ(t.cmdUserMatchesPeer(), 0);
}
