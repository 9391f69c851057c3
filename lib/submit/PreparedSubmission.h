// PreparedSubmission: a job command file made ready to submit, as every
// submitting program reads it: parsed from the working directory (the
// parse and its checks), every executable of the job opened and proved a
// regular file, and the job command file itself opened, in that order.
//
// Also the two things every submitter knows of this machine's scheduling
// daemon: it is reached on the loopback address (it listens on every
// address of its machine), and each of its answers within kTimeoutMs.
//
// Failures: prepare() answers false with a one-line reason in why() (no
// program name, no trailing newline), and holds nothing then. Ownership:
// the submission owns the job and the descriptors until it is destroyed.
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "util/Ref.h"

class FileDesc;
class Job;

class PreparedSubmission {
 public:
  static constexpr const char* kLocalHost = "127.0.0.1";
  static constexpr int kTimeoutMs = 60000;

  PreparedSubmission() = default;
  ~PreparedSubmission();
  PreparedSubmission(const PreparedSubmission&) = delete;
  PreparedSubmission& operator=(const PreparedSubmission&) = delete;

  bool prepare(const char* job_file);

  Job* job() const { return job_.get(); }
  const std::vector<FileDesc*>& executables() const { return executables_; }
  FileDesc* jobFile() const { return job_file_; }
  const std::string& why() const { return why_; }

 private:
  bool fail(const std::string& why);
  void release();

  Ref<Job> job_;
  std::vector<FileDesc*> executables_;
  FileDesc* job_file_ = nullptr;
  std::string why_;
};
