#include "SpawnCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SpawnArgs.h"
#include "SpawnRelay.h"
#include "Spawner.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"

namespace {

void handler(int) {
  _exit(1);
}

// The default printer of the run: the debug log or standard error.
void install_printer(const std::string& name, FILE* err) {
  Printer* p = nullptr;
  if (getenv("CV_COMMAND_DEBUG")) {
    std::string path = "/tmp/" + name + "." + std::to_string(getpid());
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && fd <= 2) {
      // A closed standard descriptor would be taken by the log: standard
      // input is to be reopened on /dev/null, and out and err must not
      // write into the log.
      int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      int e = errno;
      close(fd);
      fd = high;
      errno = e;
    }
    FILE* fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fp) {
      p = new CvPrinter(new PrinterToFile(fp, name.c_str(), 1), 1);
      p->set_debug_flags(D_FULLDEBUG);
    } else {
      int e = errno;
      if (fd >= 0) close(fd);
      fprintf(err, "%s: cannot create the debug log %s (%s); the traces go to standard error.\n",
              name.c_str(), path.c_str(), strerror(e));
      fflush(err);
      p = new CvPrinter(new PrinterToStderr, 0x80000000);
      p->set_debug_flags(D_FULLDEBUG);
    }
  } else {
    p = new CvPrinter(new PrinterToStderr, 0x80000000);
  }
  p->catalog("corva.cat", name.c_str(), 0);
  Printer::setDefPrinter(p);
}

void put(FILE* out, const std::string& text) {
  fputs(text.c_str(), out);
  fflush(out);
}

// The message of a start the host refused or could not take, or empty.
std::string start_failure(int fd, const char* name, const char* host) {
  switch (fd) {
    case -2:
      return dprintfToBuf(
                 D_ALWAYS | D_CATALOG, 20, 58,
                 "%1$s: 2512-942 A communication error occurred while trying to connect to Corva_startd "
                 "on %2$s.\n",
                 name, host)
          .c_str();
    case -7:
      return dprintfToBuf(D_ALWAYS | D_CATALOG, 20, 59,
                          "%1$s: 2512-943 All tasks have already started on %2$s.\n", name, host)
          .c_str();
    case -8:
      return dprintfToBuf(D_ALWAYS | D_CATALOG, 20, 60,
                          "%1$s: 2512-944 The step to start was not found on %2$s.\n", name, host)
          .c_str();
    case -9:
      return dprintfToBuf(D_ALWAYS | D_CATALOG, 20, 61,
                          "%1$s: 2512-945 The step running on %2$s has already terminated.\n", name, host)
          .c_str();
    default:
      return std::string();
  }
}

}  // namespace

int cvspawn_main(int argc, char** argv, Spawner& spawner, FILE* out, FILE* err) {
  SpawnArgs a = SpawnArgs::parse(argc, argv);
  const char* name = a.name.c_str();
  if (a.error == SpawnArgs::kBadName) {
    fprintf(err, "%s: Binary is named incorrectly. It must be cvspawn or cvspawn.stdio.  Cannot continue!\n",
            name);
    fflush(err);
    return -1;
  }
  set_dprintf_command(name);
  install_printer(a.name, err);
  signal(SIGXCPU, handler);
  signal(SIGXFSZ, handler);

  if (a.version) {
    put(out, dprintfToBuf(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", name,
                          release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
                          release_info::kBuildOs, CV_PROTOCOL_VERSION)
                 .c_str());
    return 0;
  }
  if (a.error == SpawnArgs::kTooFew) {
    fprintf(err, "%s: Not enough arguments specified.  Cannot continue!\n", name);
    fflush(err);
    return 1;
  }
  const char* step_id = getenv("CORVA_STEP_ID");
  if (!step_id) {
    fprintf(err, "%s: CORVA_STEP_ID is not set! Cannot continue!\n", name);
    fflush(err);
    return -1;
  }
  if (a.error == SpawnArgs::kBadOption) {
    fprintf(err, "%s: Error processing arguments.  Cannot continue!\n", name);
    fflush(err);
    return -1;
  }
  if (a.error == SpawnArgs::kTooLong) {
    fprintf(err, "%s: The command is too long.  Cannot continue!\n", name);
    fflush(err);
    return -1;
  }
  const char* host = a.host.c_str();
  if (a.mode == SpawnArgs::kTask)
    dprintfx(D_FULLDEBUG, "%s - DEBUG - host: %s, step_id: %s COMMAND: %s\n", name, host, step_id,
             a.command.c_str());
  if (a.kill) return 0;

  int devnull = open("/dev/null", O_RDONLY);
  if (devnull < 0) {
    dprintfx(D_FULLDEBUG | D_CATALOG, 29, 118,
             "%1$s: 2539-489 Unable to open /dev/null (errno = %2$d) to re-direct stdin. Continuing.\n", name,
             errno);
  } else if (devnull == 0) {
    dprintfx(D_FULLDEBUG, "DEBUG: Consumed fd = %d.\n", devnull);
  } else {
    close(devnull);
  }

  if (a.mode == SpawnArgs::kSshd) {
    int port = spawner.sshd(host, step_id);
    dprintfx(D_FULLDEBUG, "%s - DEBUG - The sshd process is started on host %s, listening on port %d.\n",
             name, host, port);
    // A port the caller never reads is no sshd for it.
    bool written = fprintf(out, "%d", port) > 0 && fflush(out) == 0;
    dprintfx(D_FULLDEBUG, "%s - DEBUG - exiting for host %s!\n", name, host);
    return port >= 0 && written ? 0 : 1;
  }

  fflush(out);
  int fd = spawner.task(host, step_id, a.command.c_str(), a.io_flag);
  std::string failure = start_failure(fd, name, host);
  if (!failure.empty()) {
    put(out, failure);
    spawner.error(failure.c_str());
  }
  dprintfx(D_FULLDEBUG,
           "%s - DEBUG - The remote process is started on host %s. The file descriptor is = %d.\n", name,
           host, fd);
  int copied = 0;
  bool write_failed = false;
  if (fd > 0) {
    copied = transferToStdout(fd, 0, fileno(out), &write_failed);
    close(fd);
  }
  dprintfx(D_FULLDEBUG,
           "%s - DEBUG - %d bytes of std i/o received from host %s. The file descriptor is = %d.\n", name,
           copied, host, fd);
  dprintfx(D_FULLDEBUG, "%s - DEBUG - exiting for host %s!\n", name, host);
  return fd > 0 && !write_failed ? 0 : 1;
}
