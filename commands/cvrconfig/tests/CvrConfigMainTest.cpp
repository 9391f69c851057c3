// Who may change the configuration database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvrConfigMain.h"

namespace {

// User id 0 may change the database whatever the name, even an empty one. Others need an entry of
// the same spelling, case included, and an empty name is refused even when the list holds an empty
// entry.
TEST(CvrConfigMainTest, OnlyRootAndTheAdministratorsMayChange) {
  using V = std::vector<std::string>;
  struct Case {
    unsigned int euid;
    const char* user;
    V admins;
    bool may;
  } cases[] = {
      {0, "root", {}, true},           {0, "", {}, true},          {1000, "alice", {"bob", "alice"}, true},
      {1000, "alice", {"bob"}, false}, {1000, "alice", {}, false}, {1000, "Alice", {"alice"}, false},
      {1000, "", {""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cvrconfig_may_change(c.euid, c.user, c.admins), c.may) << c.euid << " " << c.user;
}

}  // namespace
