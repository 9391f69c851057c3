// The control command's purge (ControlCmd 71) at a running scheduling
// daemon: it is answered only once it has been checked. A request that is
// not an administrator's, or that names someone other than its sender, is
// refused (0) and purges nothing; an administrator's is answered 1 and the
// steps on the purged machine are given their vacate orders.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/system/common/RunAsUser.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace schedd_test {
namespace {

class Purge : public StartOrder {
 protected:
  std::string extraConfiguration() override { return "CORVA_ADMIN = root\n"; }
};

TEST_F(Purge, OnlyAnAdministratorsPurgeIsAnsweredAndCarriedOut) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps();
  std::string sid = run_first_step(job);
  uid_t nobody = static_cast<uid_t>(account_uid("nobody"));
  gid_t nogroup = static_cast<gid_t>(account_gid("nobody"));
  ASSERT_GE(account_uid("nobody"), 0);
  struct Case {
    const char* what;
    bool as_nobody;  // the connection's user; root otherwise
    const char* user;
    int uid;
    int answer;
    const char* logged;
  } cases[] = {
      {"not an administrator", true, "nobody", static_cast<int>(nobody), 0,
       "PURGE: Only CV admin is permitted to issue control commands."},
      {"an administrator's name from another user", true, "root", 0, 0,
       "PURGE: Sender's root name does not match userid name nobody for id 0 on this system."},
      {"a name that is not the uid's", false, "root", static_cast<int>(nobody), 0,
       "PURGE: Sender's root name does not match userid name nobody for id"},
  };
  for (const Case& c : cases) {
    auto purge = [&] {
      ScheddClient client(schedd_port, "127.0.0.1");
      return client.ok() ? client.purge(c.user, c.uid, {kMachines[0]}) : -98;
    };
    int answer = c.as_nobody ? on_thread_as<int>(nobody, nogroup, -97, purge) : purge();
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_TRUE(log_has(c.logged)) << c.what;
  }
  const std::string vacate = "VACATE_FRGN_JOB: Step " + sid + " enqueued to Startd on " + kMachines[0] + ".";
  EXPECT_EQ(read_file(log()).find("PURGE: Purging machine"), std::string::npos);
  EXPECT_EQ(read_file(log()).find(vacate), std::string::npos) << "a refused purge sent a vacate order";
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);

  ScheddClient admin(schedd_port, "127.0.0.1");
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin.purge("root", 0, {kMachines[0]}), 1);
  EXPECT_TRUE(log_has("PURGE: Purging machine " + kMachines[0] + "."));
  EXPECT_TRUE(log_has(vacate)) << "the purged machine's step was not sent its vacate order";
}

}  // namespace
}  // namespace schedd_test
