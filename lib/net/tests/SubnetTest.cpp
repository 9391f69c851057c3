// The subnet of an address and a netmask in each family, and the inputs of
// which none can be formed.
#include <gtest/gtest.h>

#include <cstring>

#include "net/Subnet.h"

TEST(Subnet, AddressAndNetmaskGiveTheSubnetText) {
  struct Case {
    const char* address;
    const char* netmask;
    SocketFamily family;
    const char* subnet;
  } cases[] = {
      {"10.0.0.10", "255.255.255.0", AfInet, "10.0.0.0"},
      {"192.168.17.200", "255.255.240.0", AfInet, "192.168.16.0"},
      {"172.16.5.4", "255.255.255.255", AfInet, "172.16.5.4"},
      {"172.16.5.4", "0.0.0.0", AfInet, "0.0.0.0"},
      {"2001:db8:1:2::17", "ffff:ffff:ffff:ffff::", AfInet6, "2001:db8:1:2::"},
      {"fe80::1:2", "ffff:ffff::", AfInet6, "fe80::"},
      {"2001:db8::ff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", AfInet6, "2001:db8::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_STREQ(subnetText(c.address, c.netmask, c.family).c_str(), c.subnet);
  }
}

TEST(Subnet, AnIpv4SubnetTakesTheFirstFourBytes) {
  in6_addr s;
  // Filled with a nonzero byte so that comparing all 16 bytes also shows that getSubnet clears the
  // 12 bytes after the IPv4 subnet.
  std::memset(&s, 0xab, sizeof s);
  ASSERT_EQ(getSubnet("10.1.2.3", "255.255.0.0", &s, AfInet), 0);
  const unsigned char want[16] = {10, 1, 0, 0};
  EXPECT_EQ(std::memcmp(s.s6_addr, want, sizeof want), 0);
}

TEST(Subnet, NoSubnetIsFormedFromWhatIsNotAnAddressOfTheFamily) {
  struct Case {
    const char* what;
    const char* address;
    const char* netmask;
    SocketFamily family;
  } cases[] = {
      {"empty address", "", "255.255.255.0", AfInet},
      {"empty netmask", "10.0.0.1", "", AfInet},
      {"null address", nullptr, "255.255.255.0", AfInet},
      {"null netmask", "10.0.0.1", nullptr, AfInet},
      {"a host name", "node1.test", "255.255.255.0", AfInet},
      {"IPv6 text in IPv4", "2001:db8::1", "255.255.255.0", AfInet},
      {"IPv4 text in IPv6", "10.0.0.1", "ffff::", AfInet6},
      {"the unix family", "10.0.0.1", "255.255.255.0", AfUnix},
      {"trailing text", "10.0.0.1 ", "255.255.255.0", AfInet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in6_addr s;
    // The fill makes the zero check below meaningful: the bytes are zero only if getSubnet wrote
    // them on its failure path.
    std::memset(&s, 0xab, sizeof s);
    EXPECT_EQ(getSubnet(c.address, c.netmask, &s, c.family), -1);
    const in6_addr zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "a failure leaves no half subnet";
    EXPECT_STREQ(subnetText(c.address, c.netmask, c.family).c_str(), "");
  }
  // Address and netmask are valid here, so the -1 can come only from the null result pointer.
  EXPECT_EQ(getSubnet("10.0.0.1", "255.0.0.0", nullptr, AfInet), -1);
}
