// cvparseM and cvparseV: the job command file parser's entry points, shared
// by the submit command and the user proxy (which re-parses a job's file
// under the owner's identity). JobCommandFile does the work; see
// docs/jobfile.md for the file's keywords.
//
// cvparseM(file, &job, -, -, version, -, number, schedd_host, config, &err,
//          flags, submit_cwd, executable_name, remote)
//   reads the job command file `file` and builds its Job for the job
//   `number` of the scheduling daemon on `schedd_host`, owned by the real
//   user of the process. Relative paths start from submit_cwd (null or "":
//   the working directory); a step without an executable runs
//   executable_name (null or "": the file itself). version, flags, config
//   and remote are accepted for the callers' sake and change nothing in this
//   build (every job is built in the current wire form). Answers 0 with *job
//   holding one reference for the caller; nonzero with *job null and *err a
//   new CvError (the caller deletes it) whose message names the file and
//   line at fault. The three unnamed pointers are unused and may be null.
// cvparseV(job, config, &err, flags)
//   checks a parsed Job as a whole (JobCommandFile::verify): 0 when valid,
//   else nonzero with *err set as above.
// Not thread-safe beyond what the process's identity and environment are:
// the owner and the copied environment variables are the calling process's.
#pragma once

class CvConfig;
class CvError;
class Job;

int cvparseM(const char* file, Job** job, void* unused1, void* unused2, int version, void* unused3,
             int number, const char* schedd_host, CvConfig* config, CvError** err, int flags,
             const char* submit_cwd, const char* executable_name, int remote);
int cvparseV(Job* job, CvConfig* config, CvError** err, int flags);
