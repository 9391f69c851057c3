// How a command opens the query interface: what each configuration answers
// and prints, that a refused start leaves the interface closed (so that it
// can be opened again), and the two ways a failed query call is reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "api/query/CommandQueryStart.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/testing/TempDir.h"

namespace {

class CommandQueryStartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Thread::initialize(); }
  void TearDown() override {
    if (rm) {
      EXPECT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
    }
  }
  // Points the process at a master configuration file whose cluster
  // configuration holds the given lines.
  void configure(const std::string& cluster_lines) {
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n";
    std::ofstream(dir.file("cluster.cfg")) << cluster_lines;
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
  }
  ResourceManagerApiProcess* open(std::string* printed) {
    testing::internal::CaptureStderr();
    ResourceManagerApiProcess* process = OpenCommandQuery("cvrtest", &rm);
    *printed = testing::internal::GetCapturedStderr();
    return process;
  }

  TempDir dir{"cmdquerytest"};
  cvr_resmgr_handle_t rm = nullptr;
};

struct StartCase {
  const char* name;
  const char* cluster_lines;
  bool opens;
  const char* printed;  // expected within what was printed
  const char* resource_manager;
};

const StartCase kStartCases[] = {
    {"names a resource manager", "RESOURCE_MANAGER_LIST = rm1 rm2\n", true, "", "rm1"},
    {"names none", "SCHEDD_STREAM_PORT = 9605\n", false,
     "cvrtest: The resource manager is not defined in the Corvane configuration file.\n", ""},
    {"has an empty list", "RESOURCE_MANAGER_LIST =\n", false,
     "cvrtest: The resource manager is not defined in the Corvane configuration file.\n", ""},
};

TEST_F(CommandQueryStartTest, ConfigurationDecidesWhetherTheCommandStarts) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    configure(c.cluster_lines);
    std::string printed;
    ResourceManagerApiProcess* process = open(&printed);
    if (c.opens) {
      ASSERT_NE(process, nullptr);
      EXPECT_EQ(process, ResourceManagerApiProcess::theResourceManagerApiProcess);
      ASSERT_NE(process->config(), nullptr);
      EXPECT_EQ(std::string(process->config()->get_primary_resd().c_str()), c.resource_manager);
      EXPECT_NE(rm, nullptr);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(cvr_free_resmgr(&rm, nullptr), CVR_API_OK);
    } else {
      EXPECT_EQ(process, nullptr);
      EXPECT_EQ(rm, nullptr);
      EXPECT_EQ(ResourceManagerApiProcess::theResourceManagerApiProcess, nullptr);
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
  }
  // A refused start closed the interface: the next start is not refused as
  // "already open".
  configure("RESOURCE_MANAGER_LIST = rm1\n");
  std::string printed;
  EXPECT_NE(open(&printed), nullptr) << printed;
}

TEST_F(CommandQueryStartTest, UnreadableConfigurationIsExplained) {
  configure("RESOURCE_MANAGER_LIST = rm1\n[machine\n");
  std::string printed;
  EXPECT_EQ(open(&printed), nullptr);
  EXPECT_EQ(rm, nullptr);
  EXPECT_NE(printed.find("The configuration cannot be read"), std::string::npos) << printed;
}

TEST_F(CommandQueryStartTest, FailedQueryNamesTheResourceManagerOrExplainsTheError) {
  configure("RESOURCE_MANAGER_LIST = rm1\n");
  std::string printed;
  ResourceManagerApiProcess* process = open(&printed);
  ASSERT_NE(process, nullptr) << printed;
  process->set_resource_manager("rm2");
  CvError err(0, CvError::SEVERROR, nullptr, "cvrtest: the filter is not valid.\n");

  testing::internal::CaptureStderr();
  ReportQueryFailure("cvrtest", CVR_API_COMM_ERROR, &err);
  printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      printed.find("cvrtest: 2512-301 An error occurred while receiving data from the Corva_resource_mgr "
                   "daemon on host rm2.\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("the filter is not valid"), std::string::npos) << printed;

  testing::internal::CaptureStderr();
  ReportQueryFailure("cvrtest", CVR_API_ERROR, &err);
  printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("cvrtest: the filter is not valid.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("2512-301"), std::string::npos) << printed;
}

}  // namespace
