#include "platform/cvsubmit/SubmitCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMasterConfig.h"
#include "fwork/PeerIdentity.h"
#include "job/Job.h"
#include "platform/cvsubmit/SubmitClient.h"
#include "submit/JobCommandFile.h"
#include "submit/cvparse.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/CvError.h"

namespace {

const char kName[] = "cvsubmit";
// The local scheduling daemon is reached on the loopback address: it
// listens on every address of its machine.
const char kLocalHost[] = "127.0.0.1";
constexpr int kTimeoutMs = 60000;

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
  Thread::initialize();

  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    fprintf(err, "%s: cannot read the working directory: %s\n", kName, strerror(errno));
    return 1;
  }
  // A first parse checks the file before the daemon hands out a number.
  Job* job = nullptr;
  CvError* e = nullptr;
  if (cvparseM(file, &job, nullptr, nullptr, PeerIdentity::kProtocolVersion, nullptr, 0, nullptr, nullptr, &e,
               0, cwd, nullptr, 0) != 0 ||
      cvparseV(job, nullptr, &e, 0) != 0) {
    fprintf(err, "%s: %s\n", kName,
            e ? trimmed(e->message()).c_str() : "the job command file cannot be parsed");
    delete e;
    if (job) job->rel_ref(__PRETTY_FUNCTION__);
    return 1;
  }
  struct JobRef {
    Job* j;
    ~JobRef() { j->rel_ref("submitMain"); }
  } held{job};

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

  CvMasterConfig master;
  CvConfigParser parser;
  try {
    parser.read_configuration(master);
  } catch (CvError* ce) {
    fprintf(err, "%s: the configuration cannot be read: %s\n", kName, trimmed(ce->text()).c_str());
    delete ce;
    return 1;
  }
  if (!CvConfig::this_cluster) {
    fprintf(err, "%s: the configuration %s gives no cluster settings\n", kName, master.file().c_str());
    return 1;
  }
  int port = CvConfig::this_cluster->get_schedd_stream_port();

  SubmitClient client;
  std::string host;
  int number = -1;
  if (!client.connect(kLocalHost, port, kTimeoutMs) || !client.getJobid(host, number)) {
    fprintf(err, "%s: %s\n", kName, client.error().c_str());
    return 1;
  }
  JobCommandFile::assignId(job, host, number);
  if (!client.sendJob(job, files.executables, files.jcf)) {
    fprintf(err, "%s: %s\n", kName, client.error().c_str());
    return 1;
  }
  client.close();
  if (!quiet) fprintf(out, "%s\n", job->id().c_str());
  return 0;
}
