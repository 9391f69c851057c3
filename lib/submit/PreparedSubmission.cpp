/*
 * Fills the job, its executables' descriptors and the job file's descriptor in turn, as one
 * all-or-nothing step. Each failure in prepare() leaves through fail(), which empties all three
 * again through release(). A second prepare() starts from the same empty state.
 */
#include "submit/PreparedSubmission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "job/Job.h"
#include "sdo/ProtocolVersion.h"
#include "submit/cvparse.h"
#include "thread/FileDesc.h"
#include "util/CvError.h"

PreparedSubmission::~PreparedSubmission() { release(); }

void PreparedSubmission::release() {
  for (FileDesc* f : executables_) delete f;
  executables_.clear();
  delete job_file_;
  job_file_ = nullptr;
  job_.reset();
}

// `why` is already a complete string here, so release() may drop the job whose path text it was
// built from.
bool PreparedSubmission::fail(const std::string& why) {
  release();
  why_ = why;
  return false;
}

bool PreparedSubmission::prepare(const char* job_file) {
  release();
  why_.clear();
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return fail(std::string("cannot read the working directory: ") + strerror(errno));
  Job* parsed = nullptr;
  CvError* e = nullptr;
  // cvparseV runs only after cvparseM returned 0, so on failure `parsed` may be null or a job
  // still to be released.
  if (cvparseM(job_file, &parsed, nullptr, nullptr, CV_PROTOCOL_VERSION, nullptr, 0, nullptr, nullptr, &e, 0, cwd,
               nullptr, 0) != 0 ||
      cvparseV(parsed, nullptr, &e, 0) != 0) {
    std::string why = e ? e->message().c_str() : "the job command file cannot be parsed";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    delete e;
    if (parsed) parsed->rel_ref(__PRETTY_FUNCTION__);
    return fail(why);
  }
  // From here on fail() lets go of the job through job_.
  job_ = Ref<Job>::adopt(parsed, "PreparedSubmission");

  const Vector<string>& exes = job_->executables();
  for (int i = 0; i < exes.size(); ++i) {
    const char* path = const_cast<Vector<string>&>(exes)[i].c_str();
    FileDesc* f = FileDesc::open(path, O_RDONLY);
    if (!f) return fail(std::string("cannot read the executable ") + path + ": " + strerror(errno));
    // Stored before the check below, so that fail() deletes it too; index i stays the job's
    // executable index.
    executables_.push_back(f);
    struct stat st;
    // A directory also opens with O_RDONLY, so a successful open proves too little.
    if (fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(std::string("the executable ") + path + " is not a regular file");
  }
  job_file_ = FileDesc::open(job_file, O_RDONLY);
  if (!job_file_) return fail(std::string("cannot read the job command file ") + job_file + ": " + strerror(errno));
  return true;
}
