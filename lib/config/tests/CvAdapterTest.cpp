/*
 * Checks an adapter on its own, with no machine or stream around it. Addresses and netmasks are
 * kept by address family, and storing them marks the matching change bits. The connection state is
 * worked out from the configured state and the heartbeat, so a heartbeat change can move it
 * without a new configured state.
 */
#include <gtest/gtest.h>

#include "config/CvAdapter.h"

TEST(CvAdapterTest, TypeAnswersAndAddressesByFamily) {
  CvAdapter a;
  EXPECT_EQ(a.type(), CV_ContextType);
  EXPECT_EQ(a.sub_type(), 0);
  EXPECT_STREQ(a.type_name(), "CvAdapter");
  EXPECT_EQ(a.reInit(), 1);
  EXPECT_EQ(a.default_is_initialized(), 1);
  EXPECT_TRUE(a.isKindOf(CV_AdapterType));
  EXPECT_FALSE(a.isKindOf(CV_AggregateAdapterType));
  EXPECT_EQ(a.adapterConnectionStateValue(), CvAdapter::ADAPTER_STATUS_UNKNOWN);
  EXPECT_EQ(a.adapterHeartbeatStatusValue(), HB_UNKNOWN);

  a.set_interface_address(AfInet, "10.1.2.3");
  a.set_interface_netmask(AfInet, "255.255.0.0");
  a.set_interface_address(AfInet6, "fe80::1");
  a.set_interface_netmask(AfInet6, "ffff::");
  // A family other than the two internet ones is dropped: the address reads back empty, and the
  // list of changed fields below has four entries, not five.
  a.set_interface_address(AfUnix, "ignored");
  EXPECT_STREQ(a.interfaceAddress(AfInet).c_str(), "10.1.2.3");
  EXPECT_STREQ(a.interfaceNetmask(AfInet).c_str(), "255.255.0.0");
  EXPECT_STREQ(a.interfaceAddress(AfInet6).c_str(), "fe80::1");
  EXPECT_STREQ(a.interfaceNetmask(AfInet6).c_str(), "ffff::");
  EXPECT_STREQ(a.interfaceAddress(AfUnix).c_str(), "");
  EXPECT_EQ(
      a.changeBits()->changedSpecifications(),
      (std::vector<CV_Specification>{CV_VarAdapterInterfaceAddress, CV_VarAdapterInterfaceNetmask,
                                     CV_VarAdapterInterfaceAddressIpv6, CV_VarAdapterInterfaceNetmaskIpv6}));
  a.resetChangeBits();
  EXPECT_FALSE(a.changeBits()->anyChangeBitSet());
  // Marks fields that were never given a value too, such as the node number tested here.
  a.setChangeBits();
  EXPECT_TRUE(a.isChangeBitSet(CV_VarAdapterNodeNumber));
}

// Several states share a name, and a number without one of its own, such as 22 or -1, reads "NOT
// READY".
TEST(CvAdapterTest, StateAndHeartbeatNames) {
  struct Case {
    int state;
    const char* name;
  } cases[] = {{0, "READY"},   {1, "ErrNotConnected"}, {3, "ErrNTBL"},  {4, "ErrNTBL"},
               {11, "ErrDown"}, {16, "NOT READY"},      {20, "ErrDown"}, {21, "ErrNotConfigured"},
               {22, "NOT READY"}, {-1, "NOT READY"}};
  for (const Case& c : cases) EXPECT_STREQ(CvAdapter::adapterStatusName(c.state), c.name) << c.state;
  EXPECT_STREQ(heartbeatStatusName(HB_REGION_DOWN), "HB_REGION_DOWN");
  EXPECT_STREQ(heartbeatStatusName(7), "UNKNOWN");
  // The machine's names lack the "HB_" prefix and have no word for a region that is down.
  EXPECT_STREQ(machineHeartbeatStatusName(HB_UP), "UP");
  EXPECT_STREQ(machineHeartbeatStatusName(HB_REGION_DOWN), "UNKNOWN");
}

TEST(CvAdapterTest, ConnectionStateFollowsTheHeartbeat) {
  CvAdapter a;
  a.set_config_state(CvAdapter::ADAPTER_STATUS_GOOD);
  a.evaluateAdapterConnectionStatus();
  EXPECT_EQ(a.adapterConnectionStateValue(), CvAdapter::ADAPTER_STATUS_GOOD);
  // Either kind of down overrides the configured GOOD with DOWN. The configured state is kept
  // meanwhile, so HB_UP brings GOOD back without setting it again.
  for (HeartbeatStatus_t down : {HB_DOWN, HB_REGION_DOWN}) {
    a.setAdapterHeartbeatStatusValue(down);
    EXPECT_EQ(a.adapterHeartbeatStatusValue(), down);
    EXPECT_EQ(a.adapterConnectionStateValue(), CvAdapter::ADAPTER_STATUS_DOWN);
    a.setAdapterHeartbeatStatusValue(HB_UP);
    EXPECT_EQ(a.adapterConnectionStateValue(), CvAdapter::ADAPTER_STATUS_GOOD);
  }
  // An equal value marks nothing changed.
  a.resetChangeBits();
  a.setAdapterHeartbeatStatusValue(HB_UP);
  EXPECT_FALSE(a.changeBits()->anyChangeBitSet());
}
