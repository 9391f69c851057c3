// The configuration and administration files made from a toolkit file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "GenTmpConfigs.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

TEST(GenTmpConfigsTest, StanzasAreCountedAndCopiedToTheirFiles) {
  TempDir dir("cvrcfgtopo");
  ASSERT_FALSE(dir.path().empty());
  std::string topo = dir.file("topology");
  std::string cfg = dir.file("cfg");
  std::string adm = dir.file("adm");
  struct Case {
    const char* what;
    const char* text;
    int count;
    std::string config;
    std::string admin;
  } cases[] = {
      {"a cv-config stanza alone", "# toolkit\ncv-config:\nMAX_STARTERS = 2\n", 1,
       "# Automatically generated from stanza cv-config of file " + topo +
           ".\n# cv-config:\nMAX_STARTERS = 2\n",
       ""},
      {"cv-config, a skipped stanza and cv-regions last",
       "CV-CONFIG: SCHEDD_INTERVAL = 5\nA = 1\nnodes:\nn1\ncv-regions: r1\nregion r1 n1 n2", 2,
       "# Automatically generated from stanza CV-CONFIG of file " + topo +
           ".\n# CV-CONFIG:\nSCHEDD_INTERVAL = 5\nA = 1\nADMIN_FILE = " + adm + "\n",
       "\n# Automatically generated from stanza cv-regions of file " + topo +
           ".\ncv-regions: r1\nregion r1 n1 n2\n"},
      {"cv-setup is copied and not counted", "cv-setup:\nB = 2\n", 0,
       "# Automatically generated from stanza cv-setup of file " + topo + ".\n# cv-setup:\nB = 2\n", ""},
  };
  for (const Case& c : cases) {
    std::remove(cfg.c_str());
    std::remove(adm.c_str());
    std::ofstream(topo) << c.text;
    EXPECT_EQ(gen_tmp_configs(topo.c_str(), cfg.c_str(), adm.c_str()), c.count) << c.what;
    EXPECT_EQ(read_file(cfg), c.config) << c.what;
    EXPECT_EQ(read_file(adm), c.admin) << c.what;
  }
  EXPECT_EQ(gen_tmp_configs(dir.file("missing").c_str(), cfg.c_str(), adm.c_str()), 0);
}

}  // namespace
