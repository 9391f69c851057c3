// Test helper: a private MUNGE daemon for tests that need real credentials.
//
// MungeDaemon starts /usr/sbin/munged in the foreground on a socket in a
// fresh temporary directory, with its own key (made with mungekey when it is
// installed, else 1024 random bytes, mode 0400), pid, log and seed files,
// waits (bounded) until the socket answers, and exports CORVA_MUNGE_SOCKET.
// It stops the daemon (SIGTERM, then SIGKILL after a bound) and removes the
// directory when it goes. The directory is world-searchable so that a test
// process switched to another user can reach the socket.
//
// MungeFixture is the GoogleTest fixture on top: a test whose daemon cannot
// start fails with the daemon's own log in the message; it never skips.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/PeerIdentity.h"

class MungeDaemon {
 public:
  MungeDaemon() = default;
  ~MungeDaemon() { stop(); }
  MungeDaemon(const MungeDaemon&) = delete;
  MungeDaemon& operator=(const MungeDaemon&) = delete;

  // Starts the daemon; false with *why set when it could not be started.
  bool start(std::string* why) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvmunge.XXXXXX";
    if (!mkdtemp(tmpl.data())) return fail(why, "mkdtemp: " + std::string(strerror(errno)));
    dir_ = tmpl;
    // munged insists that every user can reach its socket's directory.
    chmod(dir_.c_str(), 0755);
    socket_ = dir_ + "/munge.socket";
    std::string key = dir_ + "/munge.key";
    if (!make_key(key)) return fail(why, "cannot create the key file " + key);

    std::string log = dir_ + "/munged.out";
    std::string a_socket = "--socket=" + socket_;
    std::string a_key = "--key-file=" + key;
    std::string a_pid = "--pid-file=" + dir_ + "/munged.pid";
    std::string a_log = "--log-file=" + dir_ + "/munged.log";
    std::string a_seed = "--seed-file=" + dir_ + "/munged.seed";
    // -F keeps it a child of ours, so we know its pid and can reap it; -f
    // lets it run when the temporary directory's parents are not as strict
    // as it likes. A numeric origin spares it the lookup of the host's name,
    // which could wait on the network's resolver.
    const char* argv[] = {
        "munged",      "-F",          "-f",           a_socket.c_str(),  a_key.c_str(),
        a_pid.c_str(), a_log.c_str(), a_seed.c_str(), "--num-threads=2", "--origin=127.0.0.1",
        nullptr};
    pid_ = fork();
    if (pid_ < 0) return fail(why, "fork: " + std::string(strerror(errno)));
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execv("/usr/sbin/munged", const_cast<char* const*>(argv));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail(why, "munged exited at start-up:\n" + read(log));
      }
      if (answers()) {
        setenv("CORVA_MUNGE_SOCKET", socket_.c_str(), 1);
        PeerIdentity::setMungeSocket(nullptr);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = read(log);
    stop();
    return fail(why, "munged did not open " + socket_ + " within 60 s:\n" + text);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 250 && !gone; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
          gone = true;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
      const char* env = getenv("CORVA_MUNGE_SOCKET");
      if (env && socket_ == env) unsetenv("CORVA_MUNGE_SOCKET");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_; }

 private:
  static bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static bool make_key(const std::string& key) {
    if (access("/usr/sbin/mungekey", X_OK) == 0) {
      pid_t p = fork();
      if (p == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          dup2(null, 0);
          dup2(null, 1);
          dup2(null, 2);
        }
        execl("/usr/sbin/mungekey", "mungekey", "--create", "--keyfile", key.c_str(), (char*)nullptr);
        _exit(127);
      }
      int status = 0;
      if (p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return chmod(key.c_str(), 0400) == 0;
    }
    int in = ::open("/dev/urandom", O_RDONLY);
    int out = ::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0400);
    char buf[1024];
    bool ok = in >= 0 && out >= 0 && ::read(in, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf) &&
              ::write(out, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
  }

  bool answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", socket_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

class MungeFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(munge_.start(&why)) << "cannot start a private munged for this test: " << why;
  }
  void TearDown() override { munge_.stop(); }

  MungeDaemon munge_;
};
