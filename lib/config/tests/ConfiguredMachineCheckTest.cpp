// The daemons' test of a peer's machine: a peer on this machine, or one
// whose claimed name is a machine of the configuration read now and
// resolves to the address it connected from.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/ConfiguredMachineCheck.h"
#include "config/ConfiguredMachines.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "fwork/tests/MungeFixture.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "net/testing/TestResolver.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/UserName.h"

namespace {

sockaddr_storage inet(const char* numeric) {
  sockaddr_storage ss{};
  if (strchr(numeric, ':')) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, numeric, &a->sin6_addr);
    a->sin6_port = htons(40001);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, numeric, &a->sin_addr);
    a->sin_port = htons(40001);
  }
  return ss;
}

// A configuration of machines node1 and node2 read from a scratch file, on
// top of Base (a plain test, or one with a private MUNGE daemon).
template <class Base>
class TwoMachineConfig : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    char tmpl[] = "/tmp/machinecheckXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(read("[machine node1]\n[machine node2]\n"));
  }
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    ConfiguredMachines::publish({});
    // A read gives these kinds their class; other suites expect the framework
    // without one.
    CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
    CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
    CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
    Base::TearDown();
  }
  // Whether the read succeeded.
  bool read(const std::string& text) {
    std::string path = dir_ + "/cluster.cfg";
    std::ofstream(path) << text;
    CvConfigParser p;
    try {
      p.parse_file(path.c_str());
    } catch (CvError* e) {
      delete e;
      return false;
    }
    return true;
  }
  bool passes(const char* host, const char* address) {
    sockaddr_storage a = inet(address);
    return configured_machine_check(host, reinterpret_cast<sockaddr*>(&a));
  }

  std::string dir_;
  TestHostName node1_{"node1", {"10.1.0.1"}};
  TestHostName node2_{"node2", {"10.1.0.2"}};
  TestHostName stranger_{"stranger", {"10.1.0.9"}};
};

using ConfiguredMachineCheckTest = TwoMachineConfig<::testing::Test>;

TEST_F(ConfiguredMachineCheckTest, APeerPassesOnThisMachineOrAsTheConfiguredMachineItsAddressIs) {
  // A machine that only talked to the daemon has a registry entry too.
  if (Machine* m = Machine::get_machine("stranger")) m->rel_ref("test");
  struct Case {
    const char* host;
    const char* address;
    bool passes;
  } cases[] = {
      {"node1", "10.1.0.1", true},
      {"node2", "10.1.0.2", true},
      {"node1", "::ffff:10.1.0.1", true},
      // Another machine's name, from an address that is not that machine's.
      {"node1", "10.1.0.2", false},
      {"node1", "10.1.0.9", false},
      // Resolves to its address, but the configuration names no such machine.
      {"stranger", "10.1.0.9", false},
      {"nobody", "10.1.0.8", false},
      {"", "10.1.0.1", false},
      // On this machine, whatever it claims.
      {"anyone", "127.0.0.5", true},
      {"", "::1", true},
  };
  for (const Case& c : cases) {
    sockaddr_storage a = inet(c.address);
    EXPECT_EQ(configured_machine_check(c.host, reinterpret_cast<sockaddr*>(&a)), c.passes)
        << c.host << " from " << c.address;
  }
  sockaddr_un u{};
  u.sun_family = AF_UNIX;
  EXPECT_TRUE(configured_machine_check("", reinterpret_cast<sockaddr*>(&u)));
  EXPECT_FALSE(configured_machine_check("node1", nullptr));
}

TEST_F(ConfiguredMachineCheckTest, AMachineTheConfigurationNoLongerNamesFailsAfterTheReread) {
  ASSERT_TRUE(read("[machine node1]\n"));
  sockaddr_storage one = inet("10.1.0.1"), two = inet("10.1.0.2");
  EXPECT_TRUE(configured_machine_check("node1", reinterpret_cast<sockaddr*>(&one)));
  EXPECT_FALSE(configured_machine_check("node2", reinterpret_cast<sockaddr*>(&two)));
}

TEST_F(ConfiguredMachineCheckTest, AMachineStillConfiguredPassesWhileARereadIsUnderWay) {
  // A reread marks each stanza it has read as of the read to come before
  // the read ends: node1 is read, node2 not yet.
  {
    auto m = Ref<CvConfig>::adopt(CvConfig::find_stanza("node1", CV_MachineType), "test");
    ASSERT_NE(m.get(), nullptr);
    m->set_config_count(CvConfig::global_config_count + 1);
  }
  EXPECT_TRUE(passes("node1", "10.1.0.1"));
  EXPECT_TRUE(passes("node2", "10.1.0.2"));
}

TEST_F(ConfiguredMachineCheckTest, AFailedRereadKeepsTheMachinesOfTheReadBefore) {
  TestHostName node3{"node3", {"10.1.0.3"}};
  // node3 and node1 are read before the bad value stops the read.
  ASSERT_FALSE(read("[machine node3]\n[machine node1]\ncpus = many\n"));
  EXPECT_TRUE(passes("node1", "10.1.0.1"));
  EXPECT_TRUE(passes("node2", "10.1.0.2"));
  EXPECT_FALSE(passes("node3", "10.1.0.3"));
  // The next read that succeeds decides again.
  ASSERT_TRUE(read("[machine node3]\n[machine NODE1]\n"));
  EXPECT_TRUE(passes("node1", "10.1.0.1"));
  EXPECT_FALSE(passes("node2", "10.1.0.2"));
  EXPECT_TRUE(passes("node3", "10.1.0.3"));
}

class ConfiguredMachineDatagramTest : public TwoMachineConfig<MungeFixture> {
 protected:
  void SetUp() override {
    TwoMachineConfig<MungeFixture>::SetUp();
    if (HasFatalFailure()) return;
    // The sender's account is the product account, so only the machine
    // decides.
    PeerIdentity::setProductAccount(user_name_of(geteuid()).c_str());
    PeerIdentity::setMachineCheck(configured_machine_check);
  }
  void TearDown() override {
    PeerIdentity::setMachineCheck(nullptr);
    PeerIdentity::setProductAccount(nullptr);
    TwoMachineConfig<MungeFixture>::TearDown();
  }
};

TEST_F(ConfiguredMachineDatagramTest, ADatagramFromAConfiguredMachinesAddressIsNoClusterDaemon) {
  // Anyone with a credential of their own may claim node1's name and write
  // node1's address as a datagram's sender.
  struct Case {
    const char* from;
    bool cluster_daemon;
  } cases[] = {
      {"10.1.0.1", false},
      {"::ffff:10.1.0.1", false},
      // On this machine, as datagrams always were.
      {"127.0.0.1", true},
  };
  for (const Case& c : cases) {
    // A credential is good once: a datagram of its own each time.
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    ASSERT_EQ(writePreamble(s, CV_PROTOCOL_VERSION, "node1"), 1);
    CvStream d(new BufferFileDesc(buf->bytes()));
    PeerIdentity id;
    ASSERT_EQ(readDatagramPreamble(d, c.from, id), 1) << c.from;
    EXPECT_TRUE(id.authenticated) << c.from << ": " << id.reason.c_str();
    EXPECT_STREQ(id.address.c_str(), c.from);
    EXPECT_EQ(id.cluster_daemon, c.cluster_daemon) << c.from;
  }
}

}  // namespace
