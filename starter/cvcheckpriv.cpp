// cvcheckpriv: run by the starter with the identity and umask of a step's
// owner, it tells whether that user can use the step's standard files.
//
//   cvcheckpriv <initial directory> <input file> <output file> <error file>
//
// The input file is opened for reading, the output and error files for
// writing (created with mode 0666 less the umask when missing, never
// truncated), each name taken as given when it begins with '/', else below
// the initial directory. The exit code names the first file that failed:
// 255 input, 254 output, 253 error, 0 when all three opened. The failure is
// written as "<path>: <error text> (<errno>)" to standard error, which the
// starter reads into its step message. An argument beginning with "-v"
// prints the version line instead; fewer than four arguments print the
// usage and exit with 2.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/PeerIdentity.h"
#include "util/CheckParentDirectory.h"
#include "util/Debug.h"
#include "util/Printer.h"

namespace {
constexpr const char* kProgram = "cvcheckpriv";
// The version line is the starter's, since the two are built and shipped together.
constexpr const char* kReleaseLevel = "1.0.0";
constexpr const char* kBuildId = "corva";
constexpr const char* kOsLevel = "linux";

constexpr int kPathSize = 4096;
constexpr int kTries = 30;
constexpr int kExitStdin = -1;
constexpr int kExitStdout = -2;
constexpr int kExitStderr = -3;
constexpr int kExitUsage = 2;

void priv_perror(const char* filename, int error) {
  dprintfx(D_ALWAYS, "%s: %s (%d)\n", filename, strerror(error), error);
}

// A failure that may pass (an interrupted call, a flaky file server).
bool retried(int error) {
  return error == EINTR || error == EIO || error == ETIMEDOUT;
}

// 1 when the file could be opened (it is closed again at once), 0 after the
// error has been printed.
int open_file(const char* Iwd, const char* fileid, int type, int mode, int retry_count) {
  char path[kPathSize];
  int n = fileid[0] == '/' ? snprintf(path, sizeof path, "%s", fileid)
                           : snprintf(path, sizeof path, "%s/%s", Iwd, fileid);
  if (n < 0 || n >= kPathSize) {
    priv_perror(fileid, ENAMETOOLONG);
    return 0;
  }
  int error = 0;
  for (int tries = 0; tries < retry_count;) {
    error = (type & O_WRONLY) ? checkParentDirectory(path, mode) : 0;
    if (error == 0) {
      int fd = open(path, type, mode);
      if (fd >= 0) {
        close(fd);
        return 1;
      }
      error = errno;
    }
    if (!retried(error)) break;
    sleep(1);
    ++tries;
  }
  priv_perror(path, error);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  set_dprintf_command(kProgram);
  // The printer is installed only for the version line; every other message
  // goes out through the framework's fallback to standard error.
  std::unique_ptr<Printer> printer(new Printer(new PrinterToStdout, 1));
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-v", 2) != 0) continue;
    Printer::setDefPrinter(printer.release());
    dprintfx(D_ALWAYS, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", kProgram, kReleaseLevel, kBuildId,
             __DATE__, kOsLevel, CV_PROTOCOL_VERSION);
    return 0;
  }
  if (argc < 5) {
    dprintfx(D_ALWAYS, "Usage: %s <initial directory> <input file> <output file> <error file>\n", kProgram);
    return kExitUsage;
  }
  if (!open_file(argv[1], argv[2], O_RDONLY, 0, kTries)) return kExitStdin;
  if (!open_file(argv[1], argv[3], O_WRONLY | O_CREAT, 0666, kTries)) return kExitStdout;
  if (!open_file(argv[1], argv[4], O_WRONLY | O_CREAT, 0666, kTries)) return kExitStderr;
  return 0;
}
