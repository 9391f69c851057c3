// A daemon whose configured port is taken says why in its log and ends with
// a non-zero status, so that the master, an operator or a test learns that
// it cannot serve instead of finding a daemon that runs on without its port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

struct Daemon {
  const char* name;      // the test's name for the case
  const char* program;   // the built program
  const char* port_key;  // the configuration key of the port that is taken
  const char* log_key;   // the configuration key of its log file
  const char* says;      // what it says, before the port's number
};

void PrintTo(const Daemon& d, std::ostream* os) { *os << d.name; }

constexpr const char* kListen = "cannot listen on port ";

std::vector<Daemon> daemons() {
  std::vector<Daemon> all;
#ifdef CVR_SCHEDD_BIN
  all.push_back({"schedd", CVR_SCHEDD_BIN, "SCHEDD_STREAM_PORT", "SCHEDD_LOG", kListen});
  all.push_back({"schedd_status", CVR_SCHEDD_BIN, "SCHEDD_STATUS_PORT", "SCHEDD_LOG", kListen});
#endif
#ifdef CVR_STARTD_BIN
  all.push_back({"startd", CVR_STARTD_BIN, "STARTD_STREAM_PORT", "STARTD_LOG", kListen});
#endif
#ifdef CVR_RESOURCE_MGR_BIN
  all.push_back({"resmgr", CVR_RESOURCE_MGR_BIN, "RESOURCE_MANAGER_STREAM_PORT", "RESOURCE_MGR_LOG", kListen});
#endif
#ifdef CVR_REGION_MGR_BIN
  all.push_back({"regmgr", CVR_REGION_MGR_BIN, "REGION_MGR_STREAM_PORT", "REGION_MGR_LOG", kListen});
#endif
#ifdef CVR_NEGOTIATOR_BIN
  all.push_back({"negotiator", CVR_NEGOTIATOR_BIN, "CENTRAL_MANAGER_STREAM_PORT", "NEGOTIATOR_LOG", kListen});
#endif
#ifdef CVR_MASTER_BIN
  all.push_back({"master", CVR_MASTER_BIN, "MASTER_STREAM_PORT", "MASTER_LOG",
                 // The master looks at its ports before it starts anything.
                 "Corva_master, port "});
#endif
  return all;
}

// A listening socket on port, held by the test.
int occupy(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A connection of an earlier test on the port may linger in TIME_WAIT:
  // the daemons bind through it, and so must the holder.
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class ListenFailure : public ::testing::TestWithParam<Daemon> {};

TEST_P(ListenFailure, ATakenPortEndsTheDaemonWithAFailureAndSaysWhy) {
  const Daemon& d = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "the daemons run as root";
  TempDir dir("listenfail");
  ASSERT_FALSE(dir.path().empty());
  // Another test may take a port between its choice and the test's bind:
  // then another is chosen.
  int taken = 0, holder = -1;
  for (int tries = 0; tries < 20 && holder < 0; ++tries) {
    taken = free_port();
    if (taken > 0) holder = occupy(taken);
  }
  ASSERT_GE(holder, 0);
  chmod(dir.path().c_str(), 0755);
  for (const char* sub : {"spool", "execute", "comm", "mail"}) mkdir(dir.file(sub).c_str(), 0755);
  chmod(dir.file("comm").c_str(), 01777);
  std::string log = dir.file("daemon.log");
  std::string cfg = std::string("CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_LIST = 127.0.0.1\n") +
                    "SPOOL = " + dir.file("spool") + "\nEXECUTE = " + dir.file("execute") +
                    "\nCOMM = " + dir.file("comm") + "\nRELEASEDIR = " + dir.path() +
                    "\nSTARTER = /bin/true\nMASTER = " + d.program + "\nMAIL =\nMAIL_SPOOL = " +
                    dir.file("mail") + "\n";
  for (const char* key : {"MASTER_LOG", "SCHEDD_LOG", "STARTD_LOG", "STARTER_LOG", "NEGOTIATOR_LOG",
                          "RESOURCE_MGR_LOG", "REGION_MGR_LOG"})
    cfg += std::string(key) + " = " + (key == std::string(d.log_key) ? log : dir.file(key)) + "\n";
  for (const char* key : {"MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT",
                          "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT", "CENTRAL_MANAGER_STREAM_PORT",
                          "CENTRAL_MANAGER_COLLECTOR_PORT", "RESOURCE_MANAGER_STREAM_PORT", "REGION_MGR_STREAM_PORT"})
    cfg += std::string(key) + " = " + std::to_string(key == std::string(d.port_key) ? taken : free_port()) + "\n";
  // The master starts no daemon when its own port fails; were it to, these
  // would end at once.
  for (const char* key : {"NEGOTIATOR", "SCHEDD", "STARTD", "RESOURCE_MGR"}) cfg += std::string(key) + " = /bin/false\n";
  cfg += "[machine default]\nschedd_runs_here = 1\nstartd_runs_here = 1\n";
  write_file(dir.file("cluster.cfg"), cfg);
  write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");

  ScopedChild daemon(fork());
  ASSERT_GE(daemon.get(), 0);
  if (daemon.get() == 0) {
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    FILE* out = freopen(dir.file("daemon.out").c_str(), "w", stdout);
    FILE* err = freopen(dir.file("daemon.err").c_str(), "w", stderr);
    (void)out;
    (void)err;
    // The daemons take the communication directory as the master passes
    // it; the master's own -c only checks its configuration.
    if (std::string(d.name) == "master")
      execl(d.program, d.program, "-f", static_cast<char*>(nullptr));
    else
      execl(d.program, d.program, "-f", "-c", dir.file("comm").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int code = daemon.exit_code(60000);
  close(holder);
  std::string said = read_file(log) + read_file(dir.file("daemon.err"));
  EXPECT_GT(code, 0) << "exit code " << code << "\n" << said;
  EXPECT_NE(code, 127) << said;
  EXPECT_NE(said.find(d.says + std::to_string(taken)), std::string::npos) << said;
  // What the fixtures read to start a daemon again on a new port.
  EXPECT_EQ(taken_port(said), taken) << said;
}

INSTANTIATE_TEST_SUITE_P(Daemons, ListenFailure, ::testing::ValuesIn(daemons()),
                         [](const ::testing::TestParamInfo<Daemon>& info) { return std::string(info.param.name); });

}  // namespace
