/*
 * Checks how ConnectionLimiter shares out its slots. A connection first takes an unidentified slot
 * under its address, and identify then turns that into a user or privileged slot, or refuses it.
 * The helpers build peers and take slots; the tests compare what was granted with the shares
 * expected for a given limit. A Slot going out of scope gives nothing back, so the tests keep
 * copies and release them explicitly.
 */
#include "net/ConnectionLimiter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/PeerIdentity.h"

namespace {
using Kind = ConnectionLimiter::Kind;
using Slot = ConnectionLimiter::Slot;

PeerIdentity user(int64_t uid, const char* address = "10.0.0.5") {
  PeerIdentity id;
  id.authenticated = true;
  id.uid = uid;
  id.address = address;
  return id;
}

// The uid is deliberately not 0, so privilege can come only from the cluster_daemon flag.
PeerIdentity daemon_peer() {
  PeerIdentity id = user(500, "10.0.0.1");
  id.cluster_daemon = true;
  return id;
}

// Stays unauthenticated with uid -1, so the address is all that tells such peers apart.
PeerIdentity stranger(const char* address) {
  PeerIdentity id;
  id.address = address;
  return id;
}

// Takes slots until the limiter refuses: how many it gave.
int fill(std::vector<Slot>& held, const std::function<bool(Slot&)>& take) {
  int n = 0;
  for (;;) {
    Slot s;
    if (!take(s)) return n;
    held.push_back(s);
    ++n;
  }
}

// A user's connection through its preamble: its slot, or none.
bool take_user(ConnectionLimiter& l, const PeerIdentity& id, Slot& s) {
  // The unidentified slot is held only until identify answers, so one address can bring in many
  // connections one after the other even where its share is 1.
  if (!l.takeUnidentified(id.address.c_str(), s)) return false;
  return l.identify(s, id);
}
}  // namespace

TEST(ConnectionLimiterTest, SharesFollowTheNumberOfSlots) {
  struct Case {
    int max;
    int per_address, unidentified, per_user, users;
  };
  // For 256 the shares are a 16th per address, a quarter unidentified, an eighth per user and half
  // for all users: 16, 64, 32 and 128. With a limit of 1 those fractions would round down to 0,
  // and the case expects 1 for each.
  for (Case c : {Case{256, 16, 64, 32, 128}, Case{16, 1, 4, 2, 8}, Case{1, 1, 1, 1, 1}}) {
    SCOPED_TRACE(c.max);
    ConnectionLimiter l(c.max);
    std::vector<Slot> held;
    EXPECT_EQ(fill(held, [&](Slot& s) { return l.takeUnidentified("10.0.0.5", s); }), c.per_address);
    int others = 0;
    // Further hosts fill the rest of the unidentified share: for 256, three more hosts of 16 bring
    // the total to 64.
    for (int host = 0; others + c.per_address < c.unidentified; ++host)
      others += fill(held, [&](Slot& s) { return l.takeUnidentified("10.1.0." + std::to_string(host), s); });
    EXPECT_EQ(l.inUse(Kind::kUnidentified), c.unidentified);
    for (Slot& s : held) l.release(s);
    held.clear();
    EXPECT_EQ(l.inUse(), 0);

    EXPECT_EQ(fill(held, [&](Slot& s) { return l.takeUser("uid 1000", s); }), c.per_user);
    // The uid bound ends the loop even if the users' total is never reached.
    for (int uid = 1001; l.inUse(Kind::kUser) < c.users && uid < 1200; ++uid)
      fill(held, [&](Slot& s) { return l.takeUser("uid " + std::to_string(uid), s); });
    EXPECT_EQ(l.inUse(Kind::kUser), c.users);
    Slot more;
    // This uid holds no slot yet, so the refusal comes from the total for all users, not from its
    // own share.
    EXPECT_FALSE(l.takeUser("uid 4000", more));
    EXPECT_EQ(more.kind, Kind::kNone);
    for (Slot& s : held) l.release(s);
    EXPECT_EQ(l.inUse(), 0);
  }
}

TEST(ConnectionLimiterTest, ClusterDaemonsAndRootKeepSlotsThatUsersCannotTake) {
  ConnectionLimiter l(16);
  std::vector<Slot> held;
  // Users on many hosts fill what users may have; unknown peers what they
  // may have.
  for (int uid = 1000; uid < 1100; ++uid) {
    // One connection per uid, so the per-user share of 2 is not reached and the total of 8 for
    // users is what stops them.
    Slot s;
    if (take_user(l, user(uid, ("10.2.0." + std::to_string(uid % 50)).c_str()), s)) held.push_back(s);
  }
  for (int host = 0; host < 50; ++host) {
    Slot s;
    if (l.takeUnidentified("10.3.0." + std::to_string(host), s)) held.push_back(s);
  }
  EXPECT_EQ(l.inUse(Kind::kUser), 8);
  EXPECT_EQ(l.inUse(Kind::kUnidentified), 4);
  // The daemons still get in, one preamble after the other, up to all slots.
  for (Slot& s : held)
    if (s.kind == Kind::kUnidentified) l.release(s);
  // With the unidentified slots released, 8 of the 16 are still held by users, which leaves
  // exactly 8 for privileged peers.
  int daemons = 0;
  for (;;) {
    Slot s;
    // Alternates root, known by uid 0, with a flagged daemon, so both ways to be privileged are
    // tried.
    PeerIdentity id = daemons % 2 ? daemon_peer() : user(0, "10.0.0.9");
    if (!l.takeUnidentified(("10.4.0." + std::to_string(daemons)).c_str(), s)) break;
    ASSERT_TRUE(l.identify(s, id));
    EXPECT_EQ(s.kind, Kind::kPrivileged);
    held.push_back(s);
    ++daemons;
  }
  EXPECT_EQ(daemons, 8);
  EXPECT_EQ(l.inUse(), 16);
  // The unidentified slots released earlier are still in held, so this also relies on a second
  // release having no effect.
  for (Slot& s : held) l.release(s);
  EXPECT_EQ(l.inUse(), 0);
}

TEST(ConnectionLimiterTest, AUserOverItsShareGivesUpItsSlotAndWaitsUnderItsKey) {
  // A limit of 16 gives each user 2 slots, so the third connection below is one too many.
  ConnectionLimiter l(16);
  std::vector<Slot> held;
  // The same user from two hosts is one user.
  for (const char* address : {"10.0.0.5", "10.0.0.6"}) {
    Slot s;
    ASSERT_TRUE(take_user(l, user(1000, address), s));
    EXPECT_EQ(s.key, "uid 1000");
    held.push_back(s);
  }
  Slot over;
  ASSERT_TRUE(l.takeUnidentified("10.0.0.7", over));
  EXPECT_FALSE(l.identify(over, user(1000, "10.0.0.7")));
  EXPECT_EQ(over.kind, Kind::kNone);
  // The key outlives the refusal, so the connection can later ask again with takeUser without a
  // new identification.
  EXPECT_EQ(over.key, "uid 1000");
  EXPECT_EQ(l.inUse(), 2) << "the refused connection holds nothing";
  EXPECT_EQ(l.heldBy(Kind::kUnidentified, "10.0.0.7"), 0);
  // Another user is not held up; the first gets its turn once a slot frees.
  Slot other;
  EXPECT_TRUE(take_user(l, user(1001), other));
  EXPECT_FALSE(l.takeUser(over.key, over));
  l.release(held[0]);
  EXPECT_TRUE(l.takeUser(over.key, over));
  EXPECT_EQ(l.heldBy(Kind::kUser, "uid 1000"), 2);
}

TEST(ConnectionLimiterTest, PeersWithoutCredentialsAreOneUserPerAddress) {
  ConnectionLimiter l(16);
  EXPECT_EQ(ConnectionLimiter::userKey(stranger("10.0.0.5")), "address 10.0.0.5");
  EXPECT_FALSE(ConnectionLimiter::privileged(stranger("10.0.0.5")));
  // Carries both marks of a privileged peer but leaves authenticated false.
  PeerIdentity unproven_root = stranger("10.0.0.5");
  unproven_root.uid = 0;
  unproven_root.cluster_daemon = true;
  EXPECT_FALSE(ConnectionLimiter::privileged(unproven_root)) << "only a credential makes a peer privileged";
  Slot a, b, c;
  ASSERT_TRUE(take_user(l, stranger("10.0.0.5"), a));
  ASSERT_TRUE(take_user(l, stranger("10.0.0.5"), b));
  // Two slots are the user share at this limit, here counted against the address for want of a
  // proven uid.
  EXPECT_FALSE(take_user(l, stranger("10.0.0.5"), c));
  EXPECT_TRUE(take_user(l, stranger("10.0.0.6"), c));
}

TEST(ConnectionLimiterTest, LoweringTheLimitEndsNothingButAdmitsNoMore) {
  ConnectionLimiter l(256);
  std::vector<Slot> held;
  for (int uid = 0; uid < 10; ++uid) {
    Slot s;
    ASSERT_TRUE(l.takeUser("uid " + std::to_string(1000 + uid), s));
    held.push_back(s);
  }
  l.setMaxConnections(8);
  EXPECT_EQ(l.inUse(), 10);
  Slot s;
  EXPECT_FALSE(l.takeUnidentified("10.0.0.5", s));
  // Three releases are needed: two would leave 8 of 8 in use, while the third leaves 7 and room
  // for one more.
  for (int i = 0; i < 3; ++i) l.release(held[i]);
  EXPECT_TRUE(l.takeUnidentified("10.0.0.5", s));
  // A limit of 0 is raised to 1.
  l.setMaxConnections(0);
  EXPECT_EQ(l.maxConnections(), 1);
}
