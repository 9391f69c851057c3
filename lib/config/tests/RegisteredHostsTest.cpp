/*
 * Checks that a register of hosts matches names without regard to case: a second registration adds
 * nothing and the first spelling stays, while a removal answers whether the host was there.
 */
#include <gtest/gtest.h>

#include "config/RegisteredHosts.h"

namespace {

std::vector<std::string> plain(const std::vector<string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.emplace_back(s.c_str());
  return out;
}

TEST(RegisteredHostsTest, RegisterTwiceKeepsOneEntry) {
  RegisteredHosts h;
  h.registerHost("nodeA", "master1");
  h.registerHost("NODEA", "master1");
  h.registerHost("nodeB", "master1");
  EXPECT_EQ(plain(h.names()), (std::vector<std::string>{"nodeA", "nodeB"}));
}

TEST(RegisteredHostsTest, DeregisterUnknownChangesNothing) {
  RegisteredHosts h;
  h.registerHost("nodeA", "master1");
  EXPECT_FALSE(h.deregisterHost("nodeZ"));
  EXPECT_EQ(plain(h.names()), (std::vector<std::string>{"nodeA"}));
  // Another spelling removes nodeA, so the last call finds the register empty and answers false.
  EXPECT_TRUE(h.deregisterHost("NodeA"));
  EXPECT_TRUE(h.names().empty());
  EXPECT_FALSE(h.deregisterHost("nodeA"));
}

}  // namespace
