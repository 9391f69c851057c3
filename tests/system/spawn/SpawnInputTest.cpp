// The task spawner's command line as a user's start-up meets it: the built
// program run under its own name or another, with and without the step's
// variable, and the exit status and the texts it gives for each. A run that
// would reach a host runs in a network namespace of its own with nothing in
// it (as root; those rows skip otherwise), so the host's refusal comes at
// once. That no name is looked up outside depends on the machine's name
// service: it holds for "hosts: files dns" (a host table, then resolvers
// over the network, which the namespace cuts off). A name service reached
// over a local socket (a caching daemon, a local resolver service) is not
// cut off by a network namespace: there the lookup of skill01 reaches the
// machine's resolver, and what those rows see depends on its answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kRunMs = 30000;
// The child's exit code when it could not take a network namespace.
constexpr int kNoNamespace = 125;

struct Ran {
  int code = -1;  // exit code (255 for -1), -1 when it did not end in time
  std::string out, err;
};

// Runs program with argv (argv[0] as given) and exactly the environment
// env; with isolated, in an empty network namespace of its own.
Ran run(const std::string& program, const std::vector<std::string>& argv,
        const std::vector<std::string>& env, bool isolated) {
  Ran r;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  fflush(nullptr);
  ScopedChild child(fork());
  if (child.get() == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (isolated && unshare(CLONE_NEWNET) != 0) _exit(kNoNamespace);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (child.get() < 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_ends = 2;
  while (open_ends > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || poll(p, 2, static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        p[i].fd = -1;
        --open_ends;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  r.code = child.exit_code(kRunMs);
  return r;
}

class SpawnInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The same program under a name that is none of its modes.
    other = dir.path() + "/cvspawnx";
    ASSERT_EQ(symlink(CVR_CVSPAWN_BIN, other.c_str()), 0);
    // A configuration of one administrator and nothing else: the spawner
    // reads it, finds the execution daemon's port, and looks the host up.
    config = dir.path() + "/Corva.cfg";
    write_file(config, "CorvaUserid = root\nCorvaConfig = " + dir.path() + "/cluster.cfg\n");
    write_file(dir.path() + "/cluster.cfg", "CORVA_ADMIN = root\n");
  }
  TempDir dir{"cvspawn"};
  std::string other, config;
};

TEST_F(SpawnInput, EachCommandLineGetsItsTextAndExitStatus) {
  const std::string step = "CORVA_STEP_ID=node1.7.0";
  struct Case {
    const char* name;
    bool other_name;  // run through the link named cvspawnx
    std::vector<std::string> args;
    bool with_step;
    bool isolated;
    int code;
    std::string out;  // exactly
    std::string err;  // exactly
  };
  const Case cases[] = {
      {"another program name", true, {"host1", "hostname"}, true, false, 255, "",
       "cvspawnx: Binary is named incorrectly. It must be cvspawn or cvspawn.stdio.  Cannot continue!\n"},
      {"a host alone", false, {"host1"}, true, false, 1, "",
       "cvspawn: Not enough arguments specified.  Cannot continue!\n"},
      {"no step", false, {"host1", "hostname"}, false, false, 255, "",
       "cvspawn: CORVA_STEP_ID is not set! Cannot continue!\n"},
      {"an option it does not take", false, {"host1", "-z", "hostname"}, true, false, 255, "",
       "cvspawn: Error processing arguments.  Cannot continue!\n"},
      {"the command kill starts nothing", false, {"host1", "kill", "-9", "1"}, true, true, 0, "", ""},
      {"a kill by its path starts nothing", false, {"host1", "/bin/kill", "1"}, true, true, 0, "", ""},
      // A host whose name holds "kill" is asked for the task like any
      // other: here it cannot be reached, and that is said and ends 1.
      {"a host named skill01", false, {"skill01", "hostname"}, true, true, 1,
       "cvspawn: 2512-942 A communication error occurred while trying to connect to Corva_startd on skill01.\n",
       ""},
      {"an option's value holding kill", false, {"skill01", "-lkilluser", "hostname"}, true, true, 1,
       "cvspawn: 2512-942 A communication error occurred while trying to connect to Corva_startd on skill01.\n",
       ""},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string program = c.other_name ? other : std::string(CVR_CVSPAWN_BIN);
    std::vector<std::string> argv{c.other_name ? other : std::string("cvspawn")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "CORVA_CONFIG=" + config};
    if (c.with_step) env.push_back(step);
    if (c.isolated && geteuid() != 0) {
      skipped += std::string(" ") + c.name + ";";
      continue;
    }
    Ran r = run(program, argv, env, c.isolated);
    ASSERT_NE(r.code, kNoNamespace) << "no network namespace could be made";
    EXPECT_EQ(r.code, c.code) << "stdout: " << r.out << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  if (!skipped.empty()) GTEST_SKIP() << "a network namespace of its own needs root; not run:" << skipped;
}

}  // namespace
