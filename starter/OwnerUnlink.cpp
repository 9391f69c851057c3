#include "OwnerUnlink.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "job/Credential.h"
#include "thread/Thread.h"
#include "util/String.h"

namespace {

// The child's exit code when the owner's identity could not be taken; the
// outcomes of the paths use two bits each below it.
constexpr int kNoIdentity = 255;

[[noreturn]] void child(Credential& cred, const std::vector<const char*>& paths) {
  // The child starts with the forking thread's ids (the starter's effective
  // uid may be the product account's): the switch goes through root.
  if ((geteuid() != 0 && seteuid(0) != 0) || cred.setProcessCredentials(0) != 0 || getuid() != cred.uid() ||
      geteuid() != cred.uid())
    _exit(kNoIdentity);
  int code = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    int outcome = OwnerUnlink::REMOVED;
    if (unlink(paths[i]) != 0) outcome = errno == ENOENT ? OwnerUnlink::ABSENT : OwnerUnlink::FAILED;
    code |= outcome << (2 * i);
  }
  _exit(code);
}

}  // namespace

bool OwnerUnlink::run(Credential& cred, const std::vector<std::string>& paths,
                      std::vector<Outcome>& results) {
  results.clear();
  if (paths.size() > kMaxPaths) {
    errno = EINVAL;
    return false;
  }
  // Verified here, so that the child's switch asks the account database
  // nothing (a child forked from a threaded program must not).
  string why;
  if (cred.verifyGroups(why) != 0) return false;
  std::vector<const char*> names;
  for (const std::string& p : paths) names.push_back(p.c_str());
  // No handler of the parent's may run in the child before it exits.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = fork();
  if (pid == 0) child(cred, names);
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    errno = fork_errno;
    return false;
  }
  int status = 0;
  pid_t r;
  {
    Thread::BlockingSection waiting;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) == kNoIdentity) return false;
  int code = WEXITSTATUS(status);
  for (size_t i = 0; i < paths.size(); ++i) results.push_back(static_cast<Outcome>((code >> (2 * i)) & 3));
  return true;
}
