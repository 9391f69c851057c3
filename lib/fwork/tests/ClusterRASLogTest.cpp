// A daemon's RAS log made from the cluster's settings, and what becomes of
// the module a reread replaces while another thread may still hold it.
#include <gtest/gtest.h>

#include <string>

#include "config/CvCluster.h"
#include "fwork/ClusterRASLog.h"
#include "fwork/RASModule.h"
#include "util/testing/TempDir.h"

namespace {

class ClusterRASLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  void TearDown() override {
    if (RASModule* ras = RASModule::getDefRASModule()) ras->finalize();
  }
  TempDir dir{"cvraslog"};
  CvCluster cluster;
};

}  // namespace

TEST_F(ClusterRASLogTest, NoDirectoryInstallsNothing) {
  RASModule* before = RASModule::getDefRASModule();
  EXPECT_FALSE(install_cluster_ras_log(cluster, "Test.RAS", nullptr));
  EXPECT_EQ(RASModule::getDefRASModule(), before);
}

TEST_F(ClusterRASLogTest, AReplacedModuleStaysUsableForAThreadThatHeldIt) {
  cluster.set_string(CV_VarCvClusterRASDirectory, string(dir.path().c_str()));
  ASSERT_TRUE(install_cluster_ras_log(cluster, "Test.RAS", nullptr));
  RASModule* held = RASModule::getDefRASModule();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(held->getLogPath()), dir.file("Test.RAS"));
  // A reread replaces the module; a monitor timer that took it before the
  // change writes to it afterwards.
  ASSERT_TRUE(install_cluster_ras_log(cluster, "Test.RAS", nullptr));
  EXPECT_NE(RASModule::getDefRASModule(), held);
  EXPECT_EQ(std::string(held->getLogPath()), dir.file("Test.RAS"));
  EXPECT_EQ(held->flush(), 0) << "a finalized module writes nothing";
}
