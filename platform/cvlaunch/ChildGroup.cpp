#include "ChildGroup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

// How long the relay waits for output before it looks for ended children.
constexpr int kReapPollMs = 100;
constexpr std::chrono::milliseconds kHold(LineBuffer::kHoldMs);

int exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

std::vector<char*> pointers(const std::vector<std::string>& words) {
  std::vector<char*> out;
  for (const std::string& w : words) out.push_back(const_cast<char*>(w.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> environmentWithout(const char* name) {
  size_t n = strlen(name);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, name, n) != 0 || (*e)[n] != '=') out.emplace_back(*e);
  return out;
}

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

ChildGroup::ChildGroup() : devnull_(open("/dev/null", O_RDWR | O_CLOEXEC)) {}

ChildGroup::~ChildGroup() {
  for (Child& c : children_)
    if (c.out >= 0) close(c.out);
  if (devnull_ >= 0) close(devnull_);
}

pid_t ChildGroup::start(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env) {
  children_.emplace_back();
  Child& c = children_.back();
  c.reaped = true;
  c.ended.status = 1;
  if (devnull_ < 0 || argv.empty()) {
    errno = devnull_ < 0 ? EBADF : EINVAL;
    return 0;
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(p[0]);
    close(p[1]);
    errno = e;
    return 0;
  }
  if (pid == 0) {
    if (dup2(devnull_, 0) < 0 || dup2(p[1], 1) < 0 || dup2(p[1], 2) < 0) _exit(127);
    execve(program.c_str(), args.data(), envp.data());
    // strerror may translate through the locale, which takes locks a
    // thread of the parent may have held at the fork; this text is fixed.
    const char* what = strerrordesc_np(errno);
    if (!what) what = "unknown error";
    const char* prefix = "cvlaunch: cannot run ";
    ssize_t ignored = write(2, prefix, strlen(prefix));
    ignored = write(2, args[0], strlen(args[0]));
    ignored = write(2, ": ", 2);
    ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(127);
  }
  close(p[1]);
  c.pid = pid;
  c.out = p[0];
  c.reaped = false;
  c.ended.status = 0;
  return pid;
}

void ChildGroup::reap(bool block, bool stopped, const std::function<bool()>& stopping) {
  for (Child& c : children_) {
    if (c.reaped) continue;
    int st = 0;
    pid_t r;
    do {
      r = waitpid(c.pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == c.pid || r < 0) {
      c.reaped = true;
      // r < 0: no longer ours to wait for (reaped elsewhere): counted failed.
      c.ended.status = r < 0 ? 1 : exit_code(st);
      // Asked after the wait: a SIGTERM that ends the step (and the child)
      // has been handled by the time waitpid returns.
      c.ended.after_stop = stopped || (stopping && stopping());
    }
  }
}

std::vector<ChildGroup::Ended> ChildGroup::run(const std::function<void(size_t, const std::string&, bool)>& sink,
                                               const std::function<bool()>& stopping) {
  // Hands child i's lines to sink. The first piece of a line starts its
  // hold; the rest of a line that was cut holds no one.
  auto relay = [this, &sink](size_t i) -> LineBuffer::Sink {
    return [this, &sink, i](const std::string& text, bool ends_line) {
      Child& c = children_[i];
      if (!ends_line && !c.in_pieces)
        c.hold_until = c.was_cut ? std::chrono::steady_clock::time_point::min()
                                 : std::chrono::steady_clock::now() + kHold;
      c.in_pieces = !ends_line;
      if (ends_line) c.was_cut = false;
      sink(i, text, ends_line);
    };
  };
  bool stopped = false;
  for (;;) {
    if (!stopped && stopping && stopping()) {
      stopped = true;
      for (Child& c : children_)
        if (!c.reaped && !c.signalled) {
          kill(c.pid, SIGTERM);
          c.signalled = true;
        }
    }
    reap(false, stopped, stopping);
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    bool all_reaped = true;
    // A child in the middle of a long line is the only one read until its
    // line ends (its pipe closing ends it too), for LineBuffer::kHoldMs at
    // most: after that the others are read as well, and output of another
    // child cuts the line.
    size_t mid = children_.size();
    for (size_t i = 0; i < children_.size(); ++i)
      if (children_[i].out >= 0 && children_[i].lines.midLine()) mid = i;
    auto now = std::chrono::steady_clock::now();
    bool holding = mid != children_.size() && now < children_[mid].hold_until;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i].reaped) all_reaped = false;
      if (children_[i].out >= 0 && (!holding || mid == i)) {
        fds.push_back(pollfd{children_[i].out, POLLIN, 0});
        owners.push_back(i);
      }
    }
    if (fds.empty()) {
      if (all_reaped) break;
      // Every pipe is drained: only the exits are left to wait for.
      poll(nullptr, 0, kReapPollMs);
      continue;
    }
    int wait_ms = all_reaped ? 0 : kReapPollMs;
    if (holding) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(children_[mid].hold_until - now).count();
      if (left < wait_ms) wait_ms = static_cast<int>(left);
    }
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno == EINTR) continue;
    // Every child has ended and nothing more is at hand: what still holds a
    // pipe open is a descendant left behind, not waited for.
    if (n <= 0 && all_reaped) {
      if (mid == children_.size()) break;
      // The rest of that line is the descendant's: the line ends here and
      // the others' pipes are drained.
      Child& c = children_[mid];
      c.lines.finish(relay(mid));
      close(c.out);
      c.out = -1;
      continue;
    }
    for (size_t k = 0; n > 0 && k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      size_t i = owners[k];
      Child& c = children_[i];
      size_t other = children_.size();
      for (size_t j = 0; j < children_.size(); ++j)
        if (j != i && children_[j].out >= 0 && children_[j].lines.midLine()) other = j;
      if (other != children_.size()) {
        // A line that began in pieces in this round goes on first.
        if (other != mid || holding) continue;
        // The line has held the others long enough: it ends here, and its
        // rest comes as a line of its own.
        children_[other].lines.cut(relay(other));
        children_[other].was_cut = true;
      }
      char buf[8192];
      ssize_t r = read(c.out, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      LineBuffer::Sink line = relay(i);
      if (r > 0) {
        c.lines.feed(buf, static_cast<size_t>(r), line);
        continue;
      }
      c.lines.finish(line);
      close(c.out);
      c.out = -1;
    }
  }
  std::vector<Ended> out;
  for (size_t i = 0; i < children_.size(); ++i) {
    Child& c = children_[i];
    if (c.out >= 0) {
      c.lines.finish(relay(i));
      close(c.out);
      c.out = -1;
    }
    out.push_back(c.ended);
  }
  return out;
}
