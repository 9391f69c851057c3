// pg_test_server: the private PostgreSQL server of one database test process
// (OdbcTestEnv starts it), run as
//   pg_test_server BINDIR DIR
// with the server programs' directory and an empty private directory of the
// test's. Standard input is the read end of a pipe whose write end only the
// test process holds; standard output is a pipe back to it.
//
// It makes a database in DIR/data and runs the server on it, reachable only
// through a unix socket in DIR (no TCP listener, so nothing to collide with
// between test processes), then writes "ready\n", or the reason it could
// not, and waits for end of file on its standard input: the test process has
// ended, however it ended, a crash or a kill included. It then stops the
// server, removes DIR and exits; the test process reads its output to the
// end to know that everything is gone.
//
// The server refuses to run as root. Run as root, it makes an account of
// its own for the server, hands DIR to it, and removes it at the end.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/RunQuiet.h"
#include "util/testing/TestAccount.h"

namespace {

// The socket's file name carries the port number even without TCP.
constexpr const char* kPort = "5432";
constexpr int kInitdbMs = 45000;
constexpr int kReadyMs = 30000;
constexpr int kStopMs = 20000;

class Server {
 public:
  Server(std::string bindir, std::string dir)
      : bindir_(std::move(bindir)), dir_(std::move(dir)), log_(dir_ + "/server.log") {}

  // Empty when the server accepts connections, else why it does not.
  std::string start() {
    log_fd_ = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd_ < 0) return "cannot write " + log_;
    if (geteuid() == 0) {
      account_ = "cvrpg" + std::to_string(getpid());
      if (!make_test_account(account_)) return "cannot make the account " + account_;
      made_account_ = true;
      passwd* pw = getpwnam(account_.c_str());
      if (!pw) return "the account " + account_ + " is not there";
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown(dir_.c_str(), uid_, gid_) != 0) return "cannot hand " + dir_ + " to " + account_;
    }
    // Locale and encoding fixed, so that the tests see the same text rules
    // on every machine; no syncing, since the data dies with the process.
    pid_t initdb = spawn(bindir_ + "/initdb", {"-D", dir_ + "/data", "-U", "corva", "-A", "trust", "-N", "-E",
                                               "UTF8", "--no-locale"});
    if (initdb < 0) return "cannot start initdb";
    if (child_exit_code(initdb, kInitdbMs) != 0) return "initdb failed:\n" + logTail();
    // No TCP listener; small, since one server runs per test process.
    const std::string settings[] = {"listen_addresses=",
                                    "unix_socket_directories=" + dir_,
                                    "fsync=off",
                                    "synchronous_commit=off",
                                    "full_page_writes=off",
                                    "shared_buffers=16MB",
                                    "max_connections=20"};
    std::vector<std::string> args{"-D", dir_ + "/data", "-p", kPort};
    for (const std::string& setting : settings) {
      args.push_back("-c");
      args.push_back(setting);
    }
    server_ = spawn(bindir_ + "/postgres", args);
    if (server_ < 0) return "cannot start the server";
    bool ended = false;
    bool ready = eventually(
        [&] {
          int status;
          if (waitpid(server_, &status, WNOHANG) == server_) {
            ended = true;
            server_ = -1;
            return true;
          }
          return run_quiet({bindir_ + "/pg_isready", "-q", "-h", dir_, "-p", kPort, "-U", "corva", "-d",
                            "postgres", "-t", "5"}) == 0;
        },
        kReadyMs);
    if (ended) return "the server ended at start:\n" + logTail();
    if (!ready) return "the server did not accept connections in time:\n" + logTail();
    return "";
  }

  void stop() {
    // An immediate stop: nothing in the database is worth a checkpoint.
    if (server_ > 0) {
      kill(server_, SIGQUIT);
      int status;
      wait_child(server_, &status, kStopMs);
      server_ = -1;
    }
    nftw(dir_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    if (made_account_) remove_test_account(account_);
  }

 private:
  // Starts program as the server's account in DIR, its output going to the
  // log. The child dies with this process, whatever ends it, so that no
  // server outlives its guard.
  pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t guard = getpid();
    pid_t child = fork();
    if (child != 0) return child;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(log_fd_, 1) < 0 || dup2(log_fd_, 2) < 0) _exit(126);
    if (!account_.empty() && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
      _exit(125);
    // Set after the identity change, which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != guard) _exit(124);
    if (chdir(dir_.c_str()) != 0) _exit(123);
    execv(argv[0], argv.data());
    _exit(127);
  }

  std::string logTail() const {
    std::string text = read_file(log_);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  static int removeOne(const char* p, const struct stat*, int, struct FTW*) {
    ::remove(p);
    return 0;
  }

  std::string bindir_;
  std::string dir_;
  std::string log_;
  int log_fd_ = -1;
  std::string account_;
  bool made_account_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t server_ = -1;
};

void say(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pg_test_server BINDIR DIR\n");
    return 2;
  }
  // The test process may be gone before we answer; and a terminal's
  // interrupt must reach the tests, not us, so that we still clean up.
  signal(SIGPIPE, SIG_IGN);
  setsid();
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, 2);
  Server server(argv[1], argv[2]);
  std::string why = server.start();
  if (why.empty()) {
    say("ready\n");
    char buf[64];
    for (;;) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  } else {
    say(why);
  }
  server.stop();
  return why.empty() ? 0 : 1;
}
