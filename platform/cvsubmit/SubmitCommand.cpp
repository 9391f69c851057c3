#include "SubmitCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/CommandConfiguration.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "submit/JobCommandFile.h"
#include "submit/SubmitClient.h"
#include "submit/cvparse.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {

const char kName[] = "cvsubmit";
// The local scheduling daemon is reached on the loopback address: it
// listens on every address of its machine.
const char kLocalHost[] = "127.0.0.1";
constexpr int kTimeoutMs = 60000;
// How long the command asks after a connection that broke before the
// daemon's last answer (the master restarts a dead daemon within it), and
// the variable that sets it in seconds.
constexpr int kConfirmSeconds = 60;
const char kConfirmVariable[] = "CORVA_SUBMIT_CONFIRM_SECONDS";
constexpr int kConfirmPauseMs = 250;
// One question may take this long: a daemon that takes the connection and
// does not answer is asked again on a new one.
constexpr int kConfirmAttemptMs = 10000;

int usage(FILE* err) {
  fprintf(err, "Usage: %s [-q] job_command_file\n", kName);
  return 1;
}

struct Files {
  std::vector<FileDesc*> executables;
  FileDesc* jcf = nullptr;
  ~Files() {
    for (FileDesc* f : executables) delete f;
    delete jcf;
  }
};

std::string trimmed(const string& text) {
  std::string s = text.c_str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The confirmation bound in seconds from the environment; false for a value
// that is not a whole number from 0 to 3600.
bool confirm_seconds(int& seconds) {
  seconds = kConfirmSeconds;
  const char* v = getenv(kConfirmVariable);
  if (!v) return true;
  char* end = nullptr;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0' || n < 0 || n > 3600) return false;
  seconds = static_cast<int>(n);
  return true;
}

enum class Queued { LISTED, NOT_LISTED, UNKNOWN };

// Whether the daemon on port lists job id, asked until it answers (it may
// be restarting) or seconds have passed; at least once.
Queued ask_whether_queued(int port, const std::string& id, int seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int timeout = static_cast<int>(left < 1000 ? 1000 : left < kConfirmAttemptMs ? left : kConfirmAttemptMs);
    SubmitClient query;
    bool listed = false;
    if (query.connect(kLocalHost, port, timeout) && query.isListed(id, listed)) {
      query.close();
      return listed ? Queued::LISTED : Queued::NOT_LISTED;
    }
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Queued::UNKNOWN;
    std::this_thread::sleep_for(std::chrono::milliseconds(left < kConfirmPauseMs ? left : kConfirmPauseMs));
  }
}

}  // namespace

int submitMain(int argc, char** argv, FILE* out, FILE* err) {
  bool quiet = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-q")) {
      quiet = true;
    } else if (!strcmp(argv[i], "-?")) {
      usage(out);
      return 0;
    } else if (argv[i][0] == '-' || file) {
      return usage(err);
    } else {
      file = argv[i];
    }
  }
  if (!file) return usage(err);
  int confirm_bound = 0;
  if (!confirm_seconds(confirm_bound)) {
    fprintf(err, "%s: %s must be a whole number of seconds from 0 to 3600, not \"%s\"\n", kName,
            kConfirmVariable, getenv(kConfirmVariable));
    return 1;
  }
  Thread::initialize();

  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    fprintf(err, "%s: cannot read the working directory: %s\n", kName, strerror(errno));
    return 1;
  }
  // A first parse checks the file before the daemon hands out a number.
  Job* job = nullptr;
  CvError* e = nullptr;
  if (cvparseM(file, &job, nullptr, nullptr, CV_PROTOCOL_VERSION, nullptr, 0, nullptr, nullptr, &e, 0, cwd,
               nullptr, 0) != 0 ||
      cvparseV(job, nullptr, &e, 0) != 0) {
    fprintf(err, "%s: %s\n", kName,
            e ? trimmed(e->message()).c_str() : "the job command file cannot be parsed");
    delete e;
    if (job) job->rel_ref(__PRETTY_FUNCTION__);
    return 1;
  }
  auto held = Ref<Job>::adopt(job, "submitMain");

  Files files;
  const Vector<string>& exes = job->executables();
  for (int i = 0; i < exes.size(); ++i) {
    const char* path = const_cast<Vector<string>&>(exes)[i].c_str();
    FileDesc* f = FileDesc::open(path, O_RDONLY);
    if (!f) {
      fprintf(err, "%s: cannot read the executable %s: %s\n", kName, path, strerror(errno));
      return 1;
    }
    files.executables.push_back(f);
    struct stat st;
    if (fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
      fprintf(err, "%s: the executable %s is not a regular file\n", kName, path);
      return 1;
    }
  }
  files.jcf = FileDesc::open(file, O_RDONLY);
  if (!files.jcf) {
    fprintf(err, "%s: cannot read the job command file %s: %s\n", kName, file, strerror(errno));
    return 1;
  }

  if (!read_command_configuration(kName, err)) return 1;
  int port = CvConfig::this_cluster->get_schedd_stream_port();

  SubmitClient client;
  std::string host;
  int number = -1;
  if (!client.connect(kLocalHost, port, kTimeoutMs) || !client.getJobid(host, number)) {
    fprintf(err, "%s: %s\n", kName, client.error().c_str());
    return 1;
  }
  JobCommandFile::assignId(job, host, number);
  std::string id = job->id().c_str();
  if (!client.sendJob(job, files.executables, files.jcf)) {
    if (!client.unanswered()) {
      fprintf(err, "%s: %s\n", kName, client.error().c_str());
      return 1;
    }
    // The daemon may have queued the job just before the connection ended:
    // only the daemon's own list can tell, never a guess.
    std::string daemon =
        "the scheduling daemon on " + std::string(kLocalHost) + " port " + std::to_string(port);
    switch (ask_whether_queued(port, id, confirm_bound)) {
      case Queued::LISTED:
        if (!quiet) {
          fprintf(
              err,
              "%s: the connection to %s ended before its last answer; the daemon lists job %s as queued\n",
              kName, daemon.c_str(), id.c_str());
          fprintf(out, "%s\n", id.c_str());
        }
        return 0;
      case Queued::NOT_LISTED:
        fprintf(err, "%s: %s; the daemon does not list the job, which is not queued\n", kName,
                client.error().c_str());
        return 1;
      case Queued::UNKNOWN:
        fprintf(
            err,
            "%s: %s, and did not answer within %d s whether it queued the job: check with \"cvrqueue %s\" "
            "before submitting it again\n",
            kName, client.error().c_str(), confirm_bound, id.c_str());
        return 1;
    }
  }
  client.close();
  if (!quiet) fprintf(out, "%s\n", id.c_str());
  return 0;
}
