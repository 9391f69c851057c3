/*
 * Turns a job command file into a Job owned by the process's real user, and checks a built Job as
 * a whole. cvparseM looks up the owner first, then passes it with the options to
 * JobCommandFile::parseFile; cvparseV passes an existing Job to JobCommandFile::verify. Both
 * answer 1 on failure and put the reason in a CvError made by set_error.
 */
#include "submit/cvparse.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "job/Credential.h"
#include "job/Job.h"
#include "submit/JobCommandFile.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/UserName.h"

namespace {

// The text goes in as an argument to "%s", so a percent sign quoted from a job file, as in "5%",
// is printed and not read as a format.
void set_error(CvError** err, const std::string& text) {
  if (err) *err = new CvError(1, CvError::SEVERROR, nullptr, "%s", text.c_str());
}

// The real user of the process: who submits is who runs the command, not
// whom the file or the environment names.
Credential* real_user(std::string& why) {
  uid_t uid = getuid();
  string name = user_name_of(uid);
  if (name.empty()) {
    why = "the user id " + std::to_string(uid) + " has no entry in the password database";
    return nullptr;
  }
  auto* c = new Credential;
  if (c->initFromName(name.c_str()) != Credential::CRED_OK || c->uid() != uid) {
    why = std::string("the identity of user ") + name.c_str() + " cannot be read: " + strerror(errno);
    delete c;
    return nullptr;
  }
  return c;
}

}  // namespace

int cvparseM(const char* file, Job** job, void*, void*, int, void*, int number, const char* schedd_host,
             CvConfig*, CvError** err, int, const char* submit_cwd, const char* executable_name, int) {
  // Cleared before the first return, so a failed call leaves no old pointer behind.
  if (job) *job = nullptr;
  if (err) *err = nullptr;
  if (!file || !*file || !job) {
    set_error(err, "no job command file was named");
    return 1;
  }
  std::string why;
  Credential* owner = real_user(why);
  if (!owner) {
    set_error(err, std::string(file) + ": " + why);
    return 1;
  }
  JobCommandFile::Options o;
  o.submit_cwd = submit_cwd ? submit_cwd : "";
  o.executable_name = executable_name ? executable_name : "";
  o.number = number;
  o.schedd_host = schedd_host ? schedd_host : "";
  std::string error;
  Job* j;
  {
    // This hold ends with the block, so owner must not be used below it.
    Ref<Credential> held(owner, __PRETTY_FUNCTION__);
    j = JobCommandFile::parseFile(file, o, owner, error);
  }
  if (!j) {
    set_error(err, error);
    return 1;
  }
  *job = j;
  return 0;
}

int cvparseV(Job* job, CvConfig*, CvError** err, int) {
  if (err) *err = nullptr;
  std::string error;
  std::string file = job ? std::string("job ") + job->id().c_str() : std::string("job");
  if (JobCommandFile::verify(job, file, error) != 0) {
    set_error(err, error);
    return 1;
  }
  return 0;
}
