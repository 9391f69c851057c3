// cvracctmrg as a program: its command line (usage, help, version, bad
// options), the checks before any host is asked (administrator, output
// directory), and a merge from stand-in scheduling daemons on two loopback
// addresses and one port: a line per host, one global file holding what
// every host sent, and the exit status 1 when a host's history could not be
// had. The real daemons' side is proven on the rig (AcctMrgRigTest).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/common/testing/HistoryServerStub.h"
#include "fwork/tests/MungeFixture.h"
#include "tests/system/admin/RunCommand.h"
#include "util/UserName.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

const char* const kShortUsage =
    "cvracctmrg: Usage: cvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>] \n";

class AcctMrg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The command's connections carry real credentials, as they do in a
    // cluster.
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    mkdir(dir.file("out").c_str(), 0700);
    configure(admin_line());
  }
  std::string admin_line() const { return "CORVA_ADMIN = " + std::string(user_name_of(geteuid()).c_str()) + "\n"; }
  void configure(const std::string& cluster) {
    write_file(dir.file("cluster.cfg"), "SCHEDD_STREAM_PORT = " + std::to_string(port) + "\n" + cluster);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  }
  int run(const std::vector<std::string>& args, std::string& printed) {
    std::vector<std::string> argv{CVR_CVRACCTMRG_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir.file("Corva.cfg"), dir.file("printed"), printed);
  }
  // The files of the output directory.
  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.file("out").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  MungeDaemon munge;
  TempDir dir{"acctmrgsys"};
  int port = 0;
};

TEST_F(AcctMrg, TheCommandLineIsReadBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string printed;  // exactly, or the start of it with a trailing '*'
  } cases[] = {
      {{"-?"}, 0, kShortUsage},
      {{"-R", "-?junk", "-x"}, 0, kShortUsage},
      {{"-x"}, 1, kShortUsage},
      {{"-d"}, 1, kShortUsage},
      {{"-h"}, 1, kShortUsage},
      {{"-d", "/tmp", "extra"}, 1, kShortUsage},
      {{"-h", "hostA", "", "hostB"}, 1, kShortUsage},
      {{"-H"}, 0, "cvracctmrg: Usage: cvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>]\n\nOptions:*"},
      {{"-v"}, 0, "cvracctmrg       *"},
      {{"-h", "h\xc3\xa9"}, 1,
       "cvracctmrg: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
       "Exiting.\n"},
  };
  for (const Case& c : cases) {
    std::string printed;
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(run(c.args, printed), c.code);
    if (!c.printed.empty() && c.printed.back() == '*') {
      EXPECT_EQ(printed.rfind(c.printed.substr(0, c.printed.size() - 1), 0), 0u) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
  std::string help;
  run({"-H"}, help);
  EXPECT_NE(help.find("reservation_globalhist.YYYYMMDDHHmm. By default, it collects data from\n"), std::string::npos);
  std::string version;
  run({"-v"}, version);
  EXPECT_NE(version.find("  230\n"), std::string::npos) << version;
}

TEST_F(AcctMrg, NoHostIsAskedWithoutAnAdministratorOrAnOutputDirectory) {
  HistoryServerStub stub;
  write_file(dir.file("history"), "records");
  stub.file = dir.file("history");
  ASSERT_TRUE(stub.start("127.0.0.1", 0));
  port = stub.port();
  struct Case {
    const char* what;
    std::string cluster;
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {"no output directory", admin_line(), {"-h", "127.0.0.1"},
       "cvracctmrg: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did not specify output "
       "directory.\n"},
      {"no administrators", "", {"-h", "127.0.0.1", "-d", dir.file("out")},
       "cvracctmrg: 2512-007 CORVA_ADMIN not specified in configuration file!\nNo administrator commands are "
       "permitted.\n"},
      {"another administrator", "CORVA_ADMIN = nobody-else\n", {"-h", "127.0.0.1", "-d", dir.file("out")},
       "cvracctmrg: 2512-025 Only the Corvane administrator is permitted to issue this command.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.cluster);
    std::string printed;
    EXPECT_EQ(run(c.args, printed), 1);
    EXPECT_EQ(printed, c.printed);
  }
  EXPECT_EQ(stub.requests.load(), 0);
  EXPECT_TRUE(outputs().empty());
}

TEST_F(AcctMrg, EveryHostsRecordsGoIntoOneGlobalFileAndAFailedHostMakesTheStatusOne) {
  HistoryServerStub first, second, third;
  write_file(dir.file("h1"), "records of the first host\n");
  write_file(dir.file("h2"), "records of the second host\n");
  first.file = dir.file("h1");
  second.file = dir.file("h2");
  third.answer = -2;
  ASSERT_TRUE(first.start("127.0.0.2", 0));
  port = first.port();
  ASSERT_TRUE(second.start("127.0.0.3", port));
  ASSERT_TRUE(third.start("127.0.0.4", port));
  configure(admin_line() + "GLOBAL_HISTORY = " + dir.file("out") + "\n");

  std::string printed;
  EXPECT_EQ(run({"-h", "127.0.0.2", "127.0.0.3"}, printed), 0) << printed;
  EXPECT_EQ(printed,
            "cvracctmrg: History transferred successfully from 127.0.0.2 (26 bytes)\n"
            "cvracctmrg: History transferred successfully from 127.0.0.3 (27 bytes)\n");
  std::vector<std::string> files = outputs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("globalhist.", 0), 0u);
  EXPECT_EQ(files[0].size(), std::string("globalhist.YYYYMMDDHHmm").size());
  EXPECT_EQ(read_file(dir.file("out/" + files[0])), "records of the first host\nrecords of the second host\n");
  // The stand-in empties its file after it has read the acknowledgement,
  // which may be after the command has exited.
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("h1")).empty(); }, 30000)) << "acknowledged once merged";

  // -R, a host without history, and the next host still asked. -d ends the
  // host list and names another directory.
  write_file(dir.file("h2"), "reservation text\n");
  mkdir(dir.file("res").c_str(), 0700);
  EXPECT_EQ(run({"-R", "-h", "127.0.0.4", "127.0.0.3", "-d", dir.file("res")}, printed), 1);
  EXPECT_EQ(printed,
            "cvracctmrg: No history file is available on host 127.0.0.4.\n"
            "cvracctmrg: History transferred successfully from 127.0.0.3 (17 bytes)\n");
  EXPECT_EQ(third.reservations.load(), 1);
  DIR* d = opendir(dir.file("res").c_str());
  ASSERT_NE(d, nullptr);
  std::string name;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') name = e->d_name;
  closedir(d);
  EXPECT_EQ(name.rfind("reservation_globalhist.", 0), 0u) << name;

  // Without -h: the machines of the configuration that run a scheduling
  // daemon, and none of them is an error before any host is asked.
  write_file(dir.file("h1"), "more of the first host\n");
  std::string machines = admin_line() + "GLOBAL_HISTORY = " + dir.file("out") +
                         "\n[machine default]\nschedd_runs_here = 0\n[machine 127.0.0.2]\nschedd_runs_here = 1\n"
                         "[machine 127.0.0.4]\n";
  configure(machines);
  EXPECT_EQ(run({}, printed), 0) << printed;
  EXPECT_EQ(printed, "cvracctmrg: History transferred successfully from 127.0.0.2 (23 bytes)\n");
  EXPECT_EQ(third.requests.load(), 1) << "127.0.0.4 runs no scheduling daemon";
  configure(admin_line() + "GLOBAL_HISTORY = " + dir.file("out") + "\n[machine 127.0.0.2]\n");
  EXPECT_EQ(run({}, printed), 1);
  EXPECT_EQ(printed, "cvracctmrg: 2512-024 Error occurred getting cluster hostnames.\n");

}

}  // namespace
