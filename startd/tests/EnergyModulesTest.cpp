/*
 * Runs module detection and loading against a temporary directory used as the root, so the paths a
 * test creates decide which modules count as loaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "EnergyModules.h"
#include "util/testing/TempDir.h"

namespace {

// Makes each parent in turn and ignores mkdir's result, so parents left by an earlier call do no
// harm. The search starts at 1 to pass the leading slash: "/dev/cpu/0/msr" makes /dev, /dev/cpu
// and /dev/cpu/0, then the file.
void make_path(const std::string& root, const std::string& path, bool dir) {
  std::string at = root;
  size_t from = 1;
  for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
    mkdir((root + path.substr(0, slash)).c_str(), 0755);
  if (dir)
    mkdir((root + path).c_str(), 0755);
  else
    std::ofstream(root + path) << "";
}

TEST(EnergyModulesTest, ModulesAreFoundByTheirPathsWithoutCase) {
  TempDir t("energymods");
  make_path(t.path(), "/dev/cpu/0/msr", false);
  EnergyModules m{string(t.path().c_str())};
  struct Case {
    const char* name;
    // 1 is present, 0 a known module whose path is absent, -2 a name the class does not know, -1 a
    // null name.
    int want;
  } cases[] = {{"msr", 1}, {"MSR", 1}, {"acpi_cpufreq", 0}, {"ext4", -2}, {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(m.checkModule(c.name), c.want) << (c.name ? c.name : "null");
}

TEST(EnergyModulesTest, AllLoadedNeedsNoModprobe) {
  TempDir t("energymods");
  make_path(t.path(), "/dev/cpu/0/msr", false);
  make_path(t.path(), "/sys/devices/platform/aem.1/subsystem/drivers/ipmi_si", true);
  make_path(t.path(), "/sys/devices/system/cpu/cpu0/cpufreq", true);
  EXPECT_EQ(EnergyModules(string(t.path().c_str())).checkAndLoad(), 1);
}

TEST(EnergyModulesTest, AModuleThatCannotBeLoadedTurnsTheFunctionsOff) {
  if (!EnergyModules::modprobeProgram().empty()) GTEST_SKIP() << "modprobe would load a real module here";
  TempDir t("energymods");
  make_path(t.path(), "/dev/cpu/0/msr", false);
  EnergyModules m{string(t.path().c_str())};
  EXPECT_EQ(m.loadModule("oxaaem"), -1);
  // Only the msr path exists here, so the rest would need loading; that failure turns the 1 of the
  // full tree into 0.
  EXPECT_EQ(m.checkAndLoad(), 0);
}

}  // namespace
