#include "Detach.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/Debug.h"

namespace {
// The detached master's end of the pipe; -1 when there is none.
int g_release_fd = -1;

void cannot_fork(const char* program, int err) {
  dprintfx(D_ALWAYS | D_CATALOG, 29, 107, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", program,
           err);
}
}  // namespace

namespace detach {

bool intoBackground(const char* program, int* command_rc) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    cannot_fork(program, errno);
    *command_rc = 1;
    return false;
  }
  // The start-up checks close descriptors 0 and 1: the pipe must not be one
  // of them (a command started with them closed).
  for (int& fd : fds) {
    if (fd > 2) continue;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      cannot_fork(program, err);
      *command_rc = 1;
      return false;
    }
    close(fd);
    fd = moved;
  }
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    cannot_fork(program, err);
    *command_rc = 1;
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    g_release_fd = fds[1];
    return true;
  }
  close(fds[1]);
  char said = 0;
  ssize_t n;
  while ((n = read(fds[0], &said, 1)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  if (n == 1) {
    *command_rc = 0;
    return false;
  }
  // The pipe closed unsaid: the master ended (or re-executed itself, which
  // closes it too, and goes on under the same process id).
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  *command_rc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return false;
}

void releaseCommand() {
  if (g_release_fd < 0) return;
  const char ok = 1;
  ssize_t n;
  while ((n = write(g_release_fd, &ok, 1)) < 0 && errno == EINTR) {
  }
  close(g_release_fd);
  g_release_fd = -1;
}

}  // namespace detach
