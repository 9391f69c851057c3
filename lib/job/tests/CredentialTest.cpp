/*
 * Checks how an identity is validated, looked up, sent over a stream and applied to a process.
 * Tests that really switch ids run a body in a forked child, since a process that gave up root
 * could not take it back for the tests after it. Such a body answers 0, or a number that tells
 * which of its checks failed, or 77 when a capability could not be dropped. The switching tests
 * skip without root; the lookups need the accounts root, nobody and daemon on the machine.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include "job/Credential.h"
#include "job/tests/JobTestSupport.h"

namespace {

// The value -1 cast to uid_t or gid_t is the "leave unchanged" argument of the set-id calls, so it
// can never stand for a real id.
TEST(CredentialTest, SettersRefuseValuesTheyCannotHold) {
  Credential c;
  EXPECT_NE(c.userName(string("")), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(c.uid(static_cast<uid_t>(-1)), 0);
  EXPECT_NE(c.gid(static_cast<gid_t>(-1)), 0);
  Vector<int> bad(0, 5);
  bad.insert(-3);
  EXPECT_NE(c.groups(bad), 0);
  EXPECT_EQ(c.groups().size(), 0) << "a refused list changes nothing";
  EXPECT_EQ(c.userName(string("u")), 0);
  EXPECT_EQ(c.uid(10), 0);
  EXPECT_EQ(c.gid(20), 0);
  EXPECT_EQ(c.uid(), 10u);
  EXPECT_FALSE(c.isPrivileged());
  // User id 0 is a value the setter takes; it is what turns isPrivileged() true.
  c.uid(0);
  EXPECT_TRUE(c.isPrivileged());
}

TEST(CredentialTest, TheIdentityIsReadFromTheUserDatabases) {
  Credential c;
  ASSERT_EQ(c.initFromName("nobody"), 0);
  EXPECT_TRUE(c.userName() == "nobody");
  // The expected ids come from the machine's own database, since the number behind nobody differs
  // between systems.
  EXPECT_EQ(c.uid(), getpwnam("nobody")->pw_uid);
  EXPECT_EQ(c.gid(), getpwnam("nobody")->pw_gid);
  EXPECT_GE(c.groups().size(), 1);
  EXPECT_EQ(c.verifyUid(), 0);
  EXPECT_EQ(c.verifyGid(), 0);

  Credential unknown;
  EXPECT_EQ(unknown.initFromName("no-such-user-here-xyz"), Credential::CRED_UNKNOWN_USER);
  EXPECT_TRUE(unknown.userName().empty());
  // Only the name changes here. The uid is still nobody's, so name and uid no longer belong
  // together.
  c.userName(string("somebody-else"));
  EXPECT_EQ(c.verifyUid(), Credential::CRED_UID_MISMATCH);
}

// Gives c the user, the gid (none when negative) and the supplementary groups.
void name_groups(Credential& c, const char* user, int gid, const std::vector<int>& groups) {
  c.userName(string(user));
  if (gid >= 0) c.gid(static_cast<gid_t>(gid));
  Vector<int> list(0, 5);
  for (int g : groups) list.insert(g);
  c.groups(list);
}

TEST(CredentialGroupsTest, OnlyTheAccountsOwnGroupsAreAccepted) {
  // Each lookup overwrites the one before: the values are copied at once.
  ASSERT_NE(getpwnam("nobody"), nullptr);
  // Taken from the database because the primary group of nobody has no fixed number or name across
  // systems.
  const int nogroup = static_cast<int>(getpwnam("nobody")->pw_gid);
  ASSERT_NE(getpwnam("daemon"), nullptr);
  const int daemon_group = static_cast<int>(getpwnam("daemon")->pw_gid);
  // Builds the form a refusal uses for a group: number, then name in parentheses, for example "0
  // (root)".
  auto text = [](int gid) {
    const group* g = getgrgid(static_cast<gid_t>(gid));
    return std::to_string(gid) + " (" + (g ? g->gr_name : "?") + ")";
  };
  const std::string nogroup_text = text(nogroup);
  const std::string daemon_text = text(daemon_group);
  // A gid that no group has: named by its number alone.
  int nameless = 54321;
  while (getgrgid(static_cast<gid_t>(nameless))) ++nameless;
  // The accepted rows cover a primary group alone and one repeated in the list. The refused rows
  // put the foreign group once in the gid and once in the list, since either way in must be
  // closed. Daemon's own list followed by nobody's group shows that the whole list is checked, not
  // just its first entry.
  const struct {
    const char* name;
    const char* user;
    int gid;  // -1: none
    std::vector<int> groups;
    int code;
    std::string why;  // the text, when refused
  } cases[] = {
      {"primary group, no list", "nobody", nogroup, {}, Credential::CRED_OK, ""},
      {"primary group in the list", "nobody", nogroup, {nogroup}, Credential::CRED_OK, ""},
      {"root's own groups", "root", 0, {0}, Credential::CRED_OK, ""},
      {"gid 0", "nobody", 0, {}, Credential::CRED_NOT_MEMBER,
       "the group 0 (root) is not a group of user nobody"},
      {"gid of another account", "nobody", daemon_group, {nogroup}, Credential::CRED_NOT_MEMBER,
       "the group " + daemon_text + " is not a group of user nobody"},
      {"supplementary group 0", "nobody", nogroup, {nogroup, 0}, Credential::CRED_NOT_MEMBER,
       "the group 0 (root) is not a group of user nobody"},
      {"supplementary group of another account", "daemon", daemon_group, {daemon_group, nogroup},
       Credential::CRED_NOT_MEMBER, "the group " + nogroup_text + " is not a group of user daemon"},
      {"group without a name", "nobody", nogroup, {nameless}, Credential::CRED_NOT_MEMBER,
       "the group " + std::to_string(nameless) + " is not a group of user nobody"},
      {"unknown user", "no-such-user-here-xyz", 0, {}, Credential::CRED_UNKNOWN_USER,
       "user no-such-user-here-xyz is not known on this machine"},
      {"no gid", "nobody", -1, {}, Credential::CRED_INVALID_VALUE,
       "the identity of user nobody names no group"},
  };
  for (const auto& c : cases) {
    Credential cred;
    // A gid of -1 is not passed on, so that row leaves the credential without a group and expects
    // CRED_INVALID_VALUE.
    name_groups(cred, c.user, c.gid, c.groups);
    string why;
    EXPECT_EQ(cred.verifyGroups(why), c.code) << c.name;
    // Accepted rows compare with an empty text, so a success must leave no reason behind.
    EXPECT_EQ(std::string(why.c_str()), c.why) << c.name;
  }
}

// What initFromName collects must pass verifyGroups as it stands; otherwise an ordinary submit
// would be refused by the check meant for foreign groups.
TEST(CredentialGroupsTest, TheSubmitSidesIdentityIsAccepted) {
  for (const char* user : {"root", "nobody", "daemon"}) {
    Credential c;
    ASSERT_EQ(c.initFromName(user), 0) << user;
    string why;
    EXPECT_EQ(c.verifyGroups(why), Credential::CRED_OK) << user << ": " << why.c_str();
  }
}

TEST(CredentialTest, ErrorTextsNameTheProgramAndTheCode) {
  string text;
  Credential::errorMsg(Credential::CRED_SETUID_FAILED, "cvstarter", text);
  // The number in parentheses is the value of the code, so renumbering the codes changes this
  // text.
  EXPECT_TRUE(text == "cvstarter: the user id could not be set (6).\n");
}

TEST(CredentialTest, TheIdentityTravelsWithoutSecrets) {
  Credential* c = jobtest::make_credential("carol", 3003);
  // Holds the original through the round trip; the decoded object is a second one, released on its
  // own.
  c->get_ref("test");
  std::string bytes = jobtest::encode_framed(c);
  Element* e = jobtest::decode_framed(bytes);
  auto* got = dynamic_cast<Credential*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->homeDir() == "/home/carol");
  EXPECT_EQ(got->groups().size(), 2);
  EXPECT_EQ(got->flags(), 0x1004);
  release_element(e);
  c->rel_ref("test");
}

// Runs body in a forked child and answers its exit code (-1 when it did not
// end within the bound, or ended by a signal).
int in_child(int (*body)()) {
  pid_t pid = fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // test process.
  if (pid == 0) _exit(body());
  time_t until = time(nullptr) + 20;
  int status = 0;
  // Polled every 10 ms rather than waited for, so a hung child cannot block the test run.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (time(nullptr) > until) {
      kill(pid, SIGKILL);
      // The killed child is still waited for, so that it does not stay a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes one capability away from the calling process; 0 on success.
int drop_capability(int cap) {
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface spreads the capabilities over two 32-bit words, hence two elements.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &hdr, data) != 0) return -1;
  // CAP_SETUID is 7, so word 0 loses bit 7. The permitted set must lose it too, or the process
  // could raise it again.
  data[cap / 32].effective &= ~(1u << (cap % 32));
  data[cap / 32].permitted &= ~(1u << (cap % 32));
  data[cap / 32].inheritable &= ~(1u << (cap % 32));
  return static_cast<int>(syscall(SYS_capset, &hdr, data));
}

std::vector<gid_t> groups_now() {
  // A size of 0 asks only for the count, which then sizes the buffer for the second call.
  int n = getgroups(0, nullptr);
  std::vector<gid_t> g(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) getgroups(n, g.data());
  return g;
}

int switch_to_nobody() {
  Credential c;
  if (c.initFromName("nobody") != 0) return 10;
  if (c.setProcessCredentials(0) != 0) return 11;
  uid_t r, e, s;
  gid_t rg, eg, sg;
  getresuid(&r, &e, &s);
  getresgid(&rg, &eg, &sg);
  // The saved id counts as much as the other two: a saved uid of 0 would let the process return to
  // root.
  if (r != c.uid() || e != c.uid() || s != c.uid()) return 12;
  if (rg != c.gid() || eg != c.gid() || sg != c.gid()) return 13;
  std::vector<gid_t> g = groups_now();
  if (static_cast<int>(g.size()) != c.groups().size()) return 14;
  if (setuid(0) == 0) return 15;  // root must be out of reach
  return 0;
}

// Without the right to change user ids the switch stops after the groups
// and the gid were changed; the process must come back to its own identity.
int fail_at_uid() {
  std::vector<gid_t> before = groups_now();
  gid_t gid_before = getgid();
  // Dropped before the switch while uid 0 is kept, so the later uid step is the one the kernel
  // refuses.
  if (drop_capability(CAP_SETUID) != 0) return 77;
  Credential c;
  if (c.initFromName("nobody") != 0) return 10;
  errno = 0;
  int rc = c.setProcessCredentials(0);
  // Copied at once, before the checks below make calls that could change errno.
  int err = errno;
  if (rc != Credential::CRED_SETUID_FAILED) return 20;
  if (err != EPERM) return 21;
  if (getuid() != 0 || geteuid() != 0) return 22;
  // The gid and groups had already been switched when the uid step failed, so these checks prove
  // they were put back.
  if (getgid() != gid_before || getegid() != gid_before) return 23;
  if (groups_now() != before) return 24;
  return 0;
}

// Without the right to change groups nothing changes at all.
int fail_at_groups() {
  std::vector<gid_t> before = groups_now();
  if (drop_capability(CAP_SETGID) != 0) return 77;
  Credential c;
  if (c.initFromName("nobody") != 0) return 10;
  errno = 0;
  int rc = c.setProcessCredentials(0);
  if (rc != Credential::CRED_SETGROUPS_FAILED) return 30;
  if (errno != EPERM) return 31;
  // Compares with 0 as the starting ids, which holds for a child of a test run started as root.
  if (getuid() != 0 || getgid() != 0 || groups_now() != before) return 32;
  return 0;
}

// A group the account does not have is refused before anything changes,
// in the list as well as through the gid that initgroups would add.
int refuse_foreign_group(int gid, std::vector<int> groups) {
  // Recorded first, so that even a change to the supplementary list alone shows up.
  std::vector<gid_t> before = groups_now();
  Credential c;
  if (c.initFromName("nobody") != 0) return 10;
  name_groups(c, "nobody", gid, groups);
  if (c.setProcessCredentials(0) != Credential::CRED_NOT_MEMBER) return 40;
  // setGroups is called by itself as well: it must refuse the group without relying on
  // setProcessCredentials having checked.
  if (c.setGroups() != Credential::CRED_NOT_MEMBER) return 41;
  if (getuid() != 0 || getgid() != 0 || groups_now() != before) return 42;
  return 0;
}
int foreign_supplementary_group() {
  return refuse_foreign_group(static_cast<int>(getpwnam("nobody")->pw_gid), {0});
}
int foreign_gid_without_a_list() {
  return refuse_foreign_group(0, {});
}
// A verified identity that changes afterwards is verified again.
int foreign_gid_after_verifying() {
  std::vector<gid_t> before = groups_now();
  Credential c;
  if (c.initFromName("nobody") != 0) return 10;
  string why;
  if (c.verifyGroups(why) != Credential::CRED_OK) return 11;
  // The earlier CRED_OK must not be remembered: the gid is now root's, and the switch has to
  // notice.
  c.gid(0);
  if (c.setProcessCredentials(0) != Credential::CRED_NOT_MEMBER) return 50;
  if (getuid() != 0 || getgid() != 0 || groups_now() != before) return 51;
  return 0;
}

// Code 15 from the child would mean that setuid(0) still worked after the switch.
TEST(CredentialSwitchTest, ARootChildBecomesNobodyGroupsThenGidThenUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(in_child(switch_to_nobody), 0);
}

TEST(CredentialSwitchTest, ASwitchFailingPartWayLeavesTheProcessAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    int (*body)();
  } cases[] = {{"uid refused", fail_at_uid},
               {"groups refused", fail_at_groups},
               {"supplementary group 0", foreign_supplementary_group},
               {"gid 0 and no list", foreign_gid_without_a_list},
               {"gid 0 after a verified identity", foreign_gid_after_verifying}};
  for (const Case& c : cases) {
    // Each body gets a fresh child, so a dropped capability does not carry over into the next
    // case.
    int rc = in_child(c.body);
    // Leaves the whole test, not just this case, so the cases after it do not run either.
    if (rc == 77) GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_EQ(rc, 0) << c.what;
  }
}

// Runs in the test process without a fork, because an empty credential is refused before any id is
// touched.
TEST(CredentialSwitchTest, AnIncompleteIdentityIsRefusedBeforeAnythingChanges) {
  Credential c;
  errno = 0;
  EXPECT_EQ(c.setProcessCredentials(0), Credential::CRED_INVALID_VALUE);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
