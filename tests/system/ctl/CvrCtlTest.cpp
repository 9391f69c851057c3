// The control command cvrctl as a program on one machine, without daemons:
// the refusals of its command line and configuration, each with its
// message and status 1; the local start; and the configurator rounds of a
// machine configured from configuration servers, with a stand-in
// configurator that logs its arguments and the test remote shell cvrsh.
// As root (the tests switch to another user where they need one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base_class/DBConnection.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/RunAsUser.h"
#include "util/SimpleVector.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The run with -? must print exactly this text, while refused command lines only have to contain
// it, so a change to the command's usage line has to be repeated here.
const char kShortUsage[] = "cvrctl: Usage: cvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n";

class CvrCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns from it at once and also keeps the test body from running, so no
    // body has to check for root itself.
    if (geteuid() != 0) GTEST_SKIP() << "cvrctl's cases switch users: needs root";
    ASSERT_FALSE(dir.path().empty());
    // Another user reads the configuration and runs the stand-ins.
    chmod(dir.path().c_str(), 0755);
    // The same name goes into the machine stanza of the cluster file and into the expected
    // messages, so both follow the machine the test runs on.
    host = local_host_name().c_str();
    // "$*" joins the arguments with spaces, so one run leaves one line. The shell expands
    // MASTER_EXIT when the script runs: a test picks the exit status through the environment, and
    // it is 0 when the variable is unset.
    write_script("master.sh", "echo \"$*\" >> " + dir.file("master.log") + "\nexit ${MASTER_EXIT:-0}\n");
    write_script("configurator.sh",
                 "echo \"$*\" >> " + dir.file("configurator.log") + "\nexit ${CONFIGURATOR_EXIT:-0}\n");
    for (const char* log : {"master.log", "configurator.log", "rsh.log"}) {
      write_file(dir.file(log), "");
      chmod(dir.file(log).c_str(), 0666);
    }
    configure("", "");
  }

  // Writing a name again replaces the script, which is how a test swaps in its own master.sh after
  // SetUp.
  void write_script(const std::string& name, const std::string& body) {
    write_file(dir.file(name), "#!/bin/sh\n" + body);
    chmod(dir.file(name).c_str(), 0755);
  }

  // The master file with master_lines added, the cluster file with
  // cluster_lines added; nobody listens on the master port.
  void configure(const std::string& master_lines, const std::string& cluster_lines) {
    // Both files are written in full on each call, so nothing carries over from an earlier
    // configuration. The added lines must end with a newline: cluster_lines is followed directly
    // by the header of the first machine stanza and would otherwise run into it.
    write_file(dir.file("Corva.cfg"),
               "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n" + master_lines);
    write_file(dir.file("cluster.cfg"), "CORVA_ADMIN = root\nMASTER = " + dir.file("master.sh") +
                                            "\nMASTER_STREAM_PORT = " + std::to_string(free_port()) + "\n" +
                                            cluster_lines + "[machine default]\n[machine " + host + "]\n");
    // Runs under another uid have to read both files, whatever umask the test was started with.
    chmod(dir.file("Corva.cfg").c_str(), 0644);
    chmod(dir.file("cluster.cfg").c_str(), 0644);
  }

  // Runs the command and returns its exit status. uid serves as the group id too, and 0 is the
  // administrator named in the cluster file. Tests reuse one string for printed and compare it
  // whole, so each run has to replace the earlier text.
  int cvrctl(const std::vector<std::string>& args, std::string& printed, const Env& env = {}, uid_t uid = 0) {
    // These two are set for every run; a test's own variables are added after them.
    Env all{{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CVRSH_LOG", dir.file("rsh.log")}};
    all.insert(all.end(), env.begin(), env.end());
    return run_as_user(uid, uid, "/", CVR_CVRCTL_BIN, args, all, printed, 60000);
  }

  TempDir dir{"cvrctl"};
  std::string host;
};

// One refused command line. cluster_lines is the extra configuration the case needs, and
// short_usage asks for the short usage in addition to the message.
struct BadInput {
  const char* what;
  std::vector<std::string> args;
  std::string cluster_lines;
  std::string message;  // found in what was printed
  bool short_usage;
};

TEST_F(CvrCtl, BadInputEndsWithOneAndSaysWhy) {
  // One line of the long usage stands for the whole text, so the list of keywords can change
  // without touching this test.
  const std::string long_usage_mark = "\tWhere <keyword> is one of\n";
  // Of two options that clash, the message names the later one as refused: "-g -h x" complains
  // about -h, "-h x -g" about -g. The word after -h is taken as the host even if it starts with a
  // dash, and is then refused as a host name instead of travelling on to the remote shell. A name
  // of 256 characters is refused in the same way.
  const std::vector<BadInput> cases = {
      {"-g after -h",
       {"-h", "x", "-g", "stop"},
       "",
       "cvrctl: 2512-039 The -g option is not compatible with any of the following options: -h.\n",
       true},
      {"-h after -g",
       {"-g", "-h", "x", "stop"},
       "",
       "cvrctl: 2512-039 The -h option is not compatible with any of the following options: -g.\n",
       true},
      {"an unknown keyword", {"bogus"}, "", "cvrctl: 2512-182 The keyword bogus is not valid.\n", false},
      {"capture alone",
       {"capture"},
       "",
       "cvrctl: 2512-185 No event name specified for capture. Command was not sent.\n",
       false},
      {"a word dumplogs does not take",
       {"dumplogs", "foo"},
       "",
       "cvrctl: 2512-040 Invalid input specified: \"foo\" is not valid for \"dumplogs\".\n",
       false},
      {"a remote shell that is no file",
       {"stop"},
       "CV_RSH_COMMAND = /nonexistent/rsh\n",
       "cvrctl: 2512-629 The configuration keyword CV_RSH_COMMAND is set to \"/nonexistent/rsh\".  However, "
       "\"/nonexistent/rsh\" is not found on the system.  Please verify that the full path name of the "
       "executable is specified.\n",
       false},
      {"an unknown option", {"-x", "stop"}, "", kShortUsage, true},
      {"-h without its host", {"-h"}, "", kShortUsage, true},
      {"-a", {"-a", "start"}, "", long_usage_mark, false},
      {"no keyword", {}, "", long_usage_mark, false},
      {"an operand that is an option", {"drain", "-x"}, "", long_usage_mark, false},
      {"a host that is an option",
       {"-h", "-oProxyCommand=x", "drain"},
       "",
       "cvrctl: 2512-040 Invalid input specified: \"-oProxyCommand=x\" is not valid for \"-h\".\n",
       false},
      {"a host that is an option the remote shell would take",
       {"-h", "-lroot", "drain"},
       "",
       "cvrctl: 2512-040 Invalid input specified: \"-lroot\" is not valid for \"-h\".\n",
       false},
      {"a host name too long",
       {"-h", std::string(256, 'h'), "version"},
       "",
       "cvrctl: 2512-040 Invalid input specified: \"" + std::string(256, 'h') +
           "\" is not valid for \"-h\".\n",
       false},
      {"a host with a shell word",
       {"-h", "x;id", "version"},
       "",
       "cvrctl: 2512-040 Invalid input specified: \"x;id\" is not valid for \"-h\".\n",
       false},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case, so the bad CV_RSH_COMMAND of one case does not decide the
    // outcome of the next.
    configure("", c.cluster_lines);
    std::string printed;
    EXPECT_EQ(cvrctl(c.args, printed), 1) << printed;
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    if (c.short_usage) {
      EXPECT_NE(printed.find(kShortUsage), std::string::npos) << printed;
    }
  }
  // One look after the loop covers all cases, since the log is never emptied in between and a
  // single start would have left a line.
  EXPECT_EQ(read_file(dir.file("master.log")), "") << "no refused run starts anything";
  std::string printed;
  EXPECT_EQ(cvrctl({"-q"}, printed), 1);
  EXPECT_EQ(printed, "") << "-q keeps the long usage back, not the status";
  // Asking for the usage is a success with status 0, unlike getting it because of a mistake.
  EXPECT_EQ(cvrctl({"-?"}, printed), 0);
  EXPECT_EQ(printed, kShortUsage);
}

TEST_F(CvrCtl, OnlyAnAdministratorControlsButAnyoneMayStart) {
  std::string printed;
  // Uid 65534 is not the administrator, which the configuration sets to root.
  EXPECT_EQ(cvrctl({"stop"}, printed, {}, 65534), 1);
  EXPECT_EQ(printed, "cvrctl: 2512-025 Only the Corvane administrator is permitted to issue this command.\n");
  EXPECT_EQ(cvrctl({"-q", "start"}, printed, {}, 65534), 0) << printed;
  EXPECT_EQ(cvrctl({"start", "drained"}, printed), 0) << printed;
  EXPECT_EQ(printed, "cvrctl: Attempting to start Corvane on host " + host + "\n");
  // The log holds both successful starts in order: "-q" was handed on as it stood, and the word
  // "drained" became "-d". The refused stop left no line.
  EXPECT_EQ(read_file(dir.file("master.log")), "-q\n-d\n");
  // This comes after the log comparison because the script writes another line before it exits
  // with 1.
  EXPECT_EQ(cvrctl({"start"}, printed, {{"MASTER_EXIT", "1"}}), 1);
  EXPECT_NE(printed.find("cvrctl: Not starting Corvane on " + host + ".\n"), std::string::npos) << printed;
  // Nobody serves the master port here: the drain is not delivered.
  EXPECT_EQ(cvrctl({"drain"}, printed), 1);
  EXPECT_NE(printed.find("cvrctl: 2512-183 Error occurred sending drain command to " + host + "\n"),
            std::string::npos)
      << printed;
}

// The master cvrctl starts begins as from a clean process, whatever cvrctl
// inherited: no signal blocked, SIGPIPE not ignored, no descriptor of
// cvrctl's above 2 (here one at 300).
TEST_F(CvrCtl, TheMasterStartsWithoutWhatCvrctlInherited) {
  // (The shell's own children start with what it inherited.)
  write_script("master.sh", "grep -E '^Sig(Blk|Ign)' /proc/self/status >> " + dir.file("master.log") +
                                "\nls /proc/self/fd >> " + dir.file("master.log") + "\n");
  // The copy at 300 has a number known in advance. dup2 leaves close-on-exec off on the copy, so
  // exec alone would not close it; the number must also lie below the limit on open files, or dup2
  // fails.
  int held = open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(dup2(held, 300), 300);
  close(held);
  // A blocked signal stays blocked across fork and exec, so cvrctl begins with SIGUSR2 blocked.
  // The old mask is kept to be put back after the run.
  sigset_t usr2, before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &before);
  struct sigaction ignore {
  }, old_pipe{};
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default;
  // that is why SIG_IGN is what gets inherited here.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  std::string printed;
  // The status is only stored here. The checks wait until the signal state is restored and
  // descriptor 300 is closed, so the test process is back in order whatever they find.
  int rc = cvrctl({"start"}, printed);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(300);
  EXPECT_EQ(rc, 0) << printed;
  const std::string log = read_file(dir.file("master.log"));
  // Finds a line such as "SigBlk:" in the logged status and reads the hexadecimal number after the
  // colon; stoull skips the tab. A missing line gives all bits set, so the checks below fail
  // instead of passing on an empty log.
  auto mask = [&](const std::string& name) {
    size_t at = log.find(name + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(log.substr(at + name.size() + 1), nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask. SIGPIPE, for example, is 13 on Linux, so its bit is 1 <<
  // 12, or 0x1000.
  EXPECT_EQ(mask("SigBlk") & (1ULL << (SIGUSR2 - 1)), 0u) << log;
  EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << log;
  // ls writes one name per line when its output is a file, so the newlines on both sides match the
  // descriptor 300 and not a longer number containing it.
  EXPECT_EQ(log.find("\n300\n"), std::string::npos) << log;
}

// One run on a machine configured from servers: the arguments and extra environment, then the
// expected status, the exact content of the two logs and a piece of the printed text.
struct Round {
  const char* what;
  std::vector<std::string> args;
  Env env;
  int status;
  std::string configurator_log;
  std::string rsh_log;
  std::string printed;
};

TEST_F(CvrCtl, AServerConfiguredMachineStopsRecyclesAndReconfiguresThroughTheConfigurator) {
  const std::string conf = dir.file("configurator.sh");
  // Names under .invalid are reserved and never resolve, so no real configuration server can be
  // reached by accident.
  configure("CorvaConfigServers = cfgserver.invalid\nCorvaConfigurator = " + conf + "\n",
            std::string("CV_RSH_COMMAND = ") + CVR_CVRSH_BIN + "\n");
  const std::string unreachable = "nosuch.invalid";
  // The configurator gets "-u" and the keyword for stop, recycle and reconfig, but "-d" for rmshm.
  // For another host the remote shell logs the host, "-n", the configurator's path and the same
  // arguments, and the local configurator log stays empty. Naming this host with -h still runs the
  // configurator directly, without the remote shell.
  const std::vector<Round> cases = {
      {"recycle here",
       {"recycle"},
       {},
       0,
       "-u recycle\n",
       "",
       "cvrctl: Sent recycle command to host " + host + "\n"},
      {"stop here", {"stop"}, {}, 0, "-u stop\n", "", "cvrctl: Sent stop command to host " + host + "\n"},
      {"reconfig of this host by name", {"-q", "-h", host, "reconfig"}, {}, 0, "-u reconfig\n", "", ""},
      {"rmshm here", {"rmshm"}, {}, 0, "-d\n", "", ""},
      {"a host the remote shell cannot reach",
       {"-h", unreachable, "recycle"},
       {},
       1,
       "",
       unreachable + " -n " + conf + " -u recycle\n",
       "cvrctl: Unable to reach host " + unreachable + ".\n"},
      {"a configurator that fails here",
       {"recycle"},
       {{"CONFIGURATOR_EXIT", "3"}},
       1,
       "-u recycle\n",
       "",
       "cvrctl: 2512-183 Error occurred sending recycle command to " + host + "\n"},
      {"rmshm that fails here",
       {"rmshm"},
       {{"CONFIGURATOR_EXIT", "1"}},
       1,
       "-d\n",
       "",
       "cvrctl: 2512-183 Error occurred sending rmshm command to " + host + "\n"},
  };
  for (const Round& c : cases) {
    SCOPED_TRACE(c.what);
    // Both logs are emptied before each run because they are compared whole. The configuration is
    // shared by all cases and written once, before the loop.
    write_file(dir.file("configurator.log"), "");
    write_file(dir.file("rsh.log"), "");
    std::string printed;
    EXPECT_EQ(cvrctl(c.args, printed, c.env), c.status) << printed;
    EXPECT_EQ(read_file(dir.file("configurator.log")), c.configurator_log);
    EXPECT_EQ(read_file(dir.file("rsh.log")), c.rsh_log);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    // A failed round must not also claim that the command was sent.
    if (c.status != 0) {
      EXPECT_EQ(printed.find("Sent"), std::string::npos) << printed;
    }
    EXPECT_EQ(read_file(dir.file("master.log")), "") << "the master program is not run on this path";
  }
}

// A resource manager's answer to the registered-host query: the names, to
// the first connection that comes within a minute.
class RegisteredHostsAnswer {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns. Another process may take the port between free_port and bind; that,
  // like a failed listen, shows as port 0, which the test must check before using the port.
  explicit RegisteredHostsAnswer(std::vector<std::string> names) : names_(std::move(names)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port = free_port()));
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0)
      port = 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a poll that is still waiting, so join does not sit out the minute when
  // nobody connected. The descriptor is closed only after the join, since the thread uses it until
  // then.
  ~RegisteredHostsAnswer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port = 0;

 private:
  // Runs on its own thread and serves one connection. Any failure just ends it without an answer,
  // and the client sees the connection close.
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    // A timeout, an error and a wake-up without a pending connection all end here.
    if (poll(&p, 1, 60000) != 1 || !(p.revents & POLLIN)) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    auto* sock = new CvSocket(fd);
    sock->setTimeouts(60000, 60000);
    CvStream s(sock);  // owns the socket
    // The preamble, answered with the version; the query; the names.
    s.decode();
    // What the client sends is not examined: the replies are fixed, and only the order of the
    // records matters.
    if (!s.skiprecord()) return;
    s.encode();
    int version = CV_PROTOCOL_VERSION;
    // The version has to go out as a finished record before the query is awaited, because the
    // client is answered in turn: preamble, version, query, names.
    if (!s.route(version) || !s.endofrecord(1)) return;
    s.decode();
    if (!s.skiprecord()) return;
    s.encode();
    Vector<string> list(0, 5);
    for (const std::string& n : names_) list.insert(string(n.c_str()));
    if (s.route(list)) s.endofrecord(1);
  }

  // Filled before the thread starts and not changed afterwards, so the thread reads it without a
  // lock.
  std::vector<std::string> names_;
  int listener_ = -1;
  std::thread thread_;
};

// With -g a machine configured from configuration servers asks the
// resource managers of its configuration for the registered hosts (no
// database is looked for): this machine's configurator runs here, the
// other host's through the remote shell; none answering is told and fails.
TEST_F(CvrCtl, AGlobalRoundOnAServerConfiguredMachineAsksTheResourceManagers) {
  const std::string conf = dir.file("configurator.sh");
  const std::string other = "other.invalid";
  // Points the configuration at a resource manager on the loopback address. Calling it again with
  // another port replaces the earlier configuration.
  auto servers = [&](int port) {
    configure("CorvaConfigServers = cfgserver.invalid\nCorvaConfigurator = " + conf + "\n",
              std::string("CV_RSH_COMMAND = ") + CVR_CVRSH_BIN +
                  "\nRESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " +
                  std::to_string(port) + "\n");
  };
  std::string printed;
  {
    RegisteredHostsAnswer manager({host, other});
    ASSERT_NE(manager.port, 0);
    servers(manager.port);
    // One of the two hosts cannot be reached, and that alone makes the status 1 although the round
    // on this machine succeeds.
    EXPECT_EQ(cvrctl({"-g", "recycle"}, printed), 1) << printed;
  }
  EXPECT_EQ(read_file(dir.file("configurator.log")), "-u recycle\n");
  EXPECT_EQ(read_file(dir.file("rsh.log")), other + " -n " + conf + " -u recycle\n");
  EXPECT_NE(printed.find("cvrctl: Sent recycle command to host " + host + "\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("cvrctl: Unable to reach host " + other + ".\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("TCV_RegisteredHost"), std::string::npos) << printed;

  write_file(dir.file("configurator.log"), "");
  write_file(dir.file("rsh.log"), "");
  // Nothing listens on a port just reported free, so this time the resource manager does not
  // answer.
  servers(free_port());
  EXPECT_EQ(cvrctl({"-g", "recycle"}, printed), 1) << printed;
  EXPECT_NE(printed.find("cvrctl: The registered hosts could not be read.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("TCV_RegisteredHost"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("configuration database"), std::string::npos) << printed;
  // Without a list of hosts nothing is run at all, not even the configurator of this machine.
  EXPECT_EQ(read_file(dir.file("configurator.log")), "");
  EXPECT_EQ(read_file(dir.file("rsh.log")), "");
}

// With -g the rounds go to every host registered in the configuration
// database, in registration order: this machine's configurator runs here,
// the other host's through the remote shell (which cannot reach it).
TEST_F(CvrCtl, AGlobalRecycleRunsTheConfiguratorOnEveryRegisteredHost) {
  std::string why;
  // Without a usable SQLite data source the test is skipped, with the reason from reset as its
  // message.
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  const std::string other = "other.invalid";
  // Creates the two tables and registers the given hosts. An ASSERT inside returns from the lambda
  // only, so the caller must look at HasFatalFailure afterwards. The connection is local and ends
  // with the call, before cvrctl is run on the same database.
  auto fill = [&](const std::vector<std::string>& hosts) {
    DBConnection conn;
    int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
    // 0 and 1 are the ODBC values for success and for success with information; a connection that
    // comes with a remark is good enough.
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    TCV_RegisteredHost row;
    ASSERT_EQ(tx.createTable(cluster), 0);
    ASSERT_EQ(tx.createTable(row), 0);
    // The host rows below carry the same id, which ties them to this cluster.
    cluster.set_clusterID(3);
    cluster.set_cluster_name("default");
    ASSERT_EQ(tx.insert(cluster, false), 0);
    int order = 0;
    for (const std::string& h : hosts) {
      row.set_clusterID(3);
      row.set_host_name(h.c_str());
      row.set_local_name("cfgserver");
      // Numbers the hosts from 1 in the order given: with {host, other} this machine is 1 and the
      // other host 2.
      row.set_reg_order(++order);
      ASSERT_EQ(tx.insert(row, false), 0);
    }
  };
  const std::string conf = dir.file("configurator.sh");
  // CorvaDB stands here in place of CorvaConfigServers, so the list of hosts comes from the
  // database.
  configure(std::string("CorvaDB = ") + OdbcTestEnv::kSqliteDsn + "\nCorvaConfigurator = " + conf + "\n",
            std::string("CV_RSH_COMMAND = ") + CVR_CVRSH_BIN + "\n");
  // The test's ODBC set-up reaches the command through its environment.
  Env odbc;
  // A variable that is not set is left out, not passed on as an empty value.
  for (const char* name : {"ODBCSYSINI", "ODBCINI"})
    if (const char* v = getenv(name)) odbc.emplace_back(name, v);

  fill({host, other});
  if (HasFatalFailure()) return;
  std::string printed;
  // The host that cannot be reached sets the status to 1, but it does not keep the configurator
  // from running here.
  EXPECT_EQ(cvrctl({"-g", "recycle"}, printed, odbc), 1) << printed;
  EXPECT_EQ(read_file(dir.file("configurator.log")), "-u recycle\n");
  EXPECT_EQ(read_file(dir.file("rsh.log")), other + " -n " + conf + " -u recycle\n");
  EXPECT_NE(printed.find("cvrctl: Sent recycle command to host " + host + "\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("cvrctl: Unable to reach host " + other + ".\n"), std::string::npos) << printed;

  // No host registered: nothing is run, and that is no failure.
  ASSERT_TRUE(OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) << why;
  // The database was reset first because this creates both tables again. The cluster row is
  // present this time too; only the hosts are missing.
  fill({});
  if (HasFatalFailure()) return;
  write_file(dir.file("configurator.log"), "");
  write_file(dir.file("rsh.log"), "");
  // This machine is not registered either, so its own configurator stays idle as well.
  EXPECT_EQ(cvrctl({"-g", "stop"}, printed, odbc), 0) << printed;
  EXPECT_EQ(read_file(dir.file("configurator.log")), "");
  EXPECT_EQ(read_file(dir.file("rsh.log")), "");
}

}  // namespace
