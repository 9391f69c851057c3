// Rig drives the multi-host rig (tests/rig/rig.sh) for a system test: N
// cluster hosts on this machine, each with its own network, host name and
// hosts file, one master per host started by the rig (see the script's
// head for what a rig is made of and how it is removed).
//
// start() makes and starts a rig and answers kUp when every host came up;
// kFailed leaves what the rig said (a failed host's logs included) in
// why(); kNoNamespaces when this machine cannot make namespaces (the test
// skips). stop() removes the rig by its record, and the destructor stops a
// rig still there, so a test that returns early leaves nothing behind,
// nor does a start that failed or outlasted its time (the script names its
// rig as soon as it has one); a test process killed outright leaves its rig
// to the next start, which removes it. relaunch() brings back a host whose
// master was killed. Every call is bounded: the script's process group is
// stopped (SIGTERM, then SIGKILL) when it outlasts its time. Needs root.
// Not thread-safe: one test thread drives its rig.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"

namespace rig_detail {

// How long a script given SIGTERM has to remove what it made before its
// process group is killed.
constexpr int kTermGraceMs = 90000;

// Runs argv (root, no shell) in a process group of its own with stdout and
// stderr into printed; answers its exit code, or -1 when it could not run
// or outlasted timeout_ms. A run that outlasts it is given SIGTERM (the
// script then removes what it made), and its process group SIGKILL when it
// has not ended kTermGraceMs later. With started, the child's pid (its
// group's id) is handed out while it runs.
inline int run(const std::vector<std::string>& argv, std::string& printed, int timeout_ms,
               pid_t* started = nullptr) {
  int out[2];
  // Close-on-exec: a program that the test starts meanwhile must not keep
  // this run's pipe open. The child's copies are made without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  if (child == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Both sides set the group, so that it exists whichever runs first.
  setpgid(child, child);
  if (started) *started = child;
  close(out[1]);
  printed.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  bool late = false, killed = false;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      if (!late) {
        // Its output is still read meanwhile: a script blocked on a full
        // pipe could not finish its removal.
        late = true;
        kill(-child, SIGTERM);
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTermGraceMs);
        continue;
      }
      killed = true;
      kill(-child, SIGKILL);
      break;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  bool ended = wait_child(child, &status, late ? (killed ? 5000 : kTermGraceMs) : timeout_ms);
  // Whatever of the group is left (a program the script was running).
  if (late) kill(-child, SIGKILL);
  if (!ended || late) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace rig_detail

class Rig {
 public:
  struct Host {
    std::string name, address, cluster, roles;
    std::string second_name, second_address;
  };
  struct Options {
    int hosts = 3;
    bool second_network = false;
    int clusters = 1;
    // host name -> roles ("cm,rm,schedd,startd"); others keep the default.
    std::vector<std::pair<std::string, std::string>> roles;
    // Lines added to the cluster configuration.
    std::vector<std::string> config;
    // The process whose end makes the rig a remain (0: this process).
    pid_t owner = 0;
    int wait_seconds = 120;
    // The managers' heartbeat interval in seconds and the number of missed
    // heartbeats after which an alternate takes a role over (0: the
    // configuration's defaults). Every host with the cm (rm) role is a
    // candidate of the central (resource) manager list, in host order.
    int heartbeat = 0;
    int retries = 0;
    // False: the hosts and the configuration only, no master started (a
    // test starts them its own way).
    bool start_masters = true;
  };
  enum Start { kUp, kFailed, kNoNamespaces };

  Rig() = default;
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() { stop(); }

  static std::string script() { return CVR_RIG_SCRIPT; }

  // Makes and starts a rig. With started, the start's pid is handed out
  // while it runs (a test that kills a start midway).
  Start start(const Options& o, pid_t* started = nullptr) {
    std::vector<std::string> argv{script(), "start",
                                  "-b",     CVR_BUILD_DIR,
                                  "-n",     std::to_string(o.hosts),
                                  "-c",     std::to_string(o.clusters),
                                  "-w",     std::to_string(o.wait_seconds),
                                  "-o",     std::to_string(o.owner ? o.owner : getpid())};
    if (o.second_network) argv.push_back("-2");
    if (!o.start_masters) argv.push_back("-M");
    if (o.heartbeat > 0) {
      argv.push_back("-H");
      argv.push_back(std::to_string(o.heartbeat));
    }
    if (o.retries > 0) {
      argv.push_back("-T");
      argv.push_back(std::to_string(o.retries));
    }
    for (const auto& [h, r] : o.roles) {
      argv.push_back("-R");
      argv.push_back(h + "=" + r);
    }
    for (const std::string& line : o.config) {
      argv.push_back("-k");
      argv.push_back(line);
    }
    // The hosts' waits, and the removal of remains and of a failed start.
    wait_seconds_ = o.wait_seconds;
    int code = rig_detail::run(argv, why_, (o.wait_seconds * o.hosts + 240) * 1000, started);
    std::istringstream in(why_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("CORVA_RIG=", 0) == 0) {
        dir_ = line.substr(10);
        continue;
      }
      if (line.rfind("host", 0) != 0) continue;
      Host h;
      std::istringstream w(line);
      if (w >> h.name >> h.address >> h.cluster >> h.roles) {
        w >> h.second_name >> h.second_address;
        hosts_.push_back(h);
      }
    }
    // A start that failed removed its rig itself (no record is left), or
    // left it to stop(): a start killed midway, or one whose removal failed.
    if (code != 0 && !dir_.empty() && access((dir_ + "/record").c_str(), F_OK) != 0) dir_.clear();
    if (code == 77) return kNoNamespaces;
    return code == 0 && !dir_.empty() ? kUp : kFailed;
  }

  // Removes the rig; true when nothing of it is left (or there was none).
  bool stop() {
    if (dir_.empty()) return true;
    std::string said;
    int code = rig_detail::run({script(), "stop", "-r", dir_}, said, 180000);
    if (code != 0) why_ += said;
    dir_.clear();
    hosts_.clear();
    return code == 0;
  }

  // Forgets the rig without removing it, as a test killed outright does:
  // the next start removes it once its owner has ended.
  void forget() {
    dir_.clear();
    hosts_.clear();
  }

  // Runs argv in host (as the job owner with as_owner) in the owner's home
  // directory with the host's configuration: its exit code, -1 when it
  // outlasted timeout_ms; stdout and stderr in printed.
  int exec(const std::string& host, const std::vector<std::string>& argv, std::string& printed,
           bool as_owner = false, int timeout_ms = 60000) const {
    std::vector<std::string> a{script(), "exec", "-r", dir_};
    if (as_owner) a.push_back("-u");
    a.push_back(host);
    a.insert(a.end(), argv.begin(), argv.end());
    return rig_detail::run(a, printed, timeout_ms);
  }
  // A shell command line in host, as exec does it.
  int sh(const std::string& host, const std::string& line, std::string& printed, bool as_owner = false,
         int timeout_ms = 60000) const {
    return exec(host, {"/bin/sh", "-c", line}, printed, as_owner, timeout_ms);
  }
  // Signals program (master, schedd, startd, negotiator, resmgr, starter)
  // on host by the pid the rig records: that pid, or -1.
  pid_t kill_program(const std::string& host, const std::string& program,
                     const std::string& signal = "KILL") {
    std::string said;
    if (rig_detail::run({script(), "kill", "-r", dir_, host, program, signal}, said, 30000) != 0) return -1;
    return static_cast<pid_t>(atoi(said.c_str()));
  }
  // Brings host back after its master was killed: ends what still runs
  // there, starts its master and waits (as long as the start waited for a
  // host) until it is up. The new master's pid, or -1 with what the rig
  // said in why().
  pid_t relaunch(const std::string& host) {
    std::string said;
    int code = rig_detail::run({script(), "relaunch", "-r", dir_, host}, said, (wait_seconds_ + 60) * 1000);
    if (code != 0) {
      why_ = said;
      return -1;
    }
    return static_cast<pid_t>(atoi(said.c_str()));
  }
  // The pid of program on host (the oldest when several run), or -1.
  pid_t pid_of(const std::string& host, const std::string& program) const {
    std::string said;
    if (rig_detail::run({script(), "pid", "-r", dir_, host, program}, said, 30000) != 0) return -1;
    return static_cast<pid_t>(atoi(said.c_str()));
  }
  // Takes host's link to the bridge (network 1 or 2) down, or up again.
  bool cut(const std::string& host, int network = 1) { return link("cut", host, network); }
  bool restore(const std::string& host, int network = 1) { return link("restore", host, network); }

  const std::string& dir() const { return dir_; }
  const std::vector<Host>& hosts() const { return hosts_; }
  // What the last start or a failed stop said.
  const std::string& why() const { return why_; }
  // The file of host's own directory (its log/, spool/, ...).
  std::string host_file(const std::string& host, const std::string& rel) const {
    return dir_ + "/hosts/" + host + "/" + rel;
  }
  std::string home() const { return dir_ + "/home"; }
  // The job owner, an account the rig's hosts alone know (the machine has
  // no such name: outside the hosts, use the id).
  std::string owner() const { return trimmed(read_file(dir_ + "/account")); }
  uid_t owner_uid() const { return static_cast<uid_t>(atol(read_file(dir_ + "/uid").c_str())); }
  // Every log of host, for a failure's message (each starter's log has its
  // pid after the configured name).
  std::string logs(const std::string& host) const {
    std::vector<std::string> files{"master.out", "master.log", "negotiator.log", "resource_mgr.log", "schedd.log",
                                   "startd.log", "starter.log"};
    if (DIR* d = opendir(host_file(host, "log").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("starter.log.", 0) == 0) files.push_back(e->d_name);
      closedir(d);
    }
    std::string all;
    for (const std::string& f : files) {
      std::string text = read_file(host_file(host, "log/" + f));
      if (!text.empty()) all += "--- " + host + ": " + f + "\n" + text;
    }
    return all;
  }
  std::string all_logs() const {
    std::string all;
    for (const Host& h : hosts_) all += logs(h.name);
    return all;
  }

 private:
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  bool link(const char* what, const std::string& host, int network) {
    std::string said;
    return rig_detail::run({script(), what, "-r", dir_, host, std::to_string(network)}, said, 30000) == 0;
  }

  std::string dir_;
  std::vector<Host> hosts_;
  std::string why_;
  int wait_seconds_ = 120;
};
