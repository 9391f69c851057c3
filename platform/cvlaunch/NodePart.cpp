#include "NodePart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LineBuffer.h"
#include "NodeFrames.h"

extern char** environ;

namespace {

constexpr const char* kTaskIdVar = "CVLAUNCH_TASK_ID";
// How long the relay waits for output before it looks for ended tasks.
constexpr int kReapPollMs = 100;

struct RunningTask {
  int id = -1;
  pid_t pid = 0;
  int out = -1;  // read end of the task's pipe, -1 once drained
  bool reaped = false;
  int status = 0;  // exit code or 128 + signal
  LineBuffer lines;
};

class Relay {
 public:
  explicit Relay(int fd) : fd_(fd) {}
  void send(const std::string& frame) {
    size_t done = 0;
    while (alive_ && done < frame.size()) {
      ssize_t w = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = ::write(fd_, frame.data() + done, frame.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) alive_ = false;
      else done += static_cast<size_t>(w);
    }
  }

 private:
  int fd_;
  bool alive_ = true;
};

int exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Everything a child needs is made before the fork: it only calls what is
// safe after a fork in a program that may have threads.
pid_t start_task(const std::string& program, char* const* argv, char* const* envp, int devnull, int* out_fd,
                 int& err) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    err = errno;
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (pid == 0) {
    if (dup2(devnull, 0) < 0 || dup2(p[1], 1) < 0 || dup2(p[1], 2) < 0) _exit(127);
    execve(program.c_str(), argv, envp);
    int e = errno;
    const char* what = strerror(e);
    const char* prefix = "cvlaunch: cannot run ";
    ssize_t ignored = write(2, prefix, strlen(prefix));
    ignored = write(2, argv[0], strlen(argv[0]));
    ignored = write(2, ": ", 2);
    ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(127);
  }
  close(p[1]);
  *out_fd = p[0];
  return pid;
}

void reap(std::vector<RunningTask>& tasks, bool block) {
  for (RunningTask& t : tasks) {
    if (t.reaped || t.pid <= 0) continue;
    int st = 0;
    pid_t r;
    do {
      r = waitpid(t.pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == t.pid) {
      t.reaped = true;
      t.status = exit_code(st);
    } else if (r < 0) {
      // Not ours to wait for any more (someone reaped it): count it failed.
      t.reaped = true;
      t.status = 1;
    }
  }
}

}  // namespace

std::string findProgram(const std::string& word, const char* path) {
  if (word.empty() || word.find('/') != std::string::npos) return word;
  std::string dirs = path ? path : "/bin:/usr/bin";
  size_t pos = 0;
  for (;;) {
    size_t end = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return word;
}

int runNodePart(const NodeRun& run) {
  Relay relay(run.connection);
  bool failed = false;
  auto message = [&](const std::string& text) {
    relay.send(messageFrame(run.node_name + ": " + text));
  };

  std::string program = run.command.empty() ? std::string() : findProgram(run.command[0], getenv("PATH"));
  std::vector<char*> argv;
  for (const std::string& w : run.command) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> inherited;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, kTaskIdVar, strlen(kTaskIdVar)) != 0 || (*e)[strlen(kTaskIdVar)] != '=')
      inherited.emplace_back(*e);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    message(std::string("cannot open /dev/null: ") + strerror(errno));
    relay.send(statusFrame(1));
    return 1;
  }

  std::vector<RunningTask> tasks(run.task_ids.size());
  std::vector<int> pids;
  for (size_t i = 0; i < run.task_ids.size(); ++i) {
    RunningTask& t = tasks[i];
    t.id = run.task_ids[i];
    std::string own = std::string(kTaskIdVar) + "=" + std::to_string(t.id);
    std::vector<char*> envp;
    for (const std::string& e : inherited) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(const_cast<char*>(own.c_str()));
    envp.push_back(nullptr);
    int err = 0;
    t.pid = run.command.empty() ? -1 : start_task(program, argv.data(), envp.data(), devnull, &t.out, err);
    if (t.pid < 0) {
      message("cannot start task " + std::to_string(t.id) + ": " + strerror(err));
      t.pid = 0;
      t.reaped = true;
      t.status = 1;
      failed = true;
    }
    pids.push_back(t.pid);
  }
  close(devnull);

  std::string why;
  if (!run.report_pids || !run.report_pids(pids, why)) {
    message("the task pids were not reported: " + why);
    failed = true;
  }

  auto sink = [&relay](const std::string& line) { relay.send(outputFrame(line)); };
  for (;;) {
    reap(tasks, false);
    std::vector<pollfd> fds;
    std::vector<RunningTask*> owners;
    bool all_reaped = true;
    for (RunningTask& t : tasks) {
      if (!t.reaped) all_reaped = false;
      if (t.out >= 0) {
        fds.push_back(pollfd{t.out, POLLIN, 0});
        owners.push_back(&t);
      }
    }
    if (fds.empty()) {
      reap(tasks, true);
      break;
    }
    int n = poll(fds.data(), fds.size(), all_reaped ? 0 : kReapPollMs);
    if (n < 0 && errno == EINTR) continue;
    // Every task has ended and nothing more is at hand: what still holds a
    // pipe open is a descendant left behind, not waited for.
    if (n <= 0 && all_reaped) break;
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      RunningTask& t = *owners[i];
      char buf[8192];
      ssize_t r = read(t.out, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r > 0) {
        t.lines.feed(buf, static_cast<size_t>(r), sink);
        continue;
      }
      t.lines.finish(sink);
      close(t.out);
      t.out = -1;
    }
  }
  int worst = 0;
  for (RunningTask& t : tasks) {
    if (t.out >= 0) {
      t.lines.finish(sink);
      close(t.out);
      t.out = -1;
    }
    if (t.status > worst) worst = t.status;
  }
  relay.send(statusFrame(worst));
  return failed || worst != 0 ? 1 : 0;
}
