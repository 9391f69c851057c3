// The job the queue benchmarks fill a queue with: a held one-step job of
// /bin/true, written once as a job command file and parsed as the submit
// command parses it. Single-threaded helpers for the benchmarks only.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "job/Job.h"
#include "sdo/ProtocolVersion.h"
#include "submit/cvparse.h"
#include "util/CvError.h"

// Writes the command file into a new directory named from prefix (set in
// dir); answers its path, or "" when the directory cannot be made. The
// caller removes both.
inline std::string held_job_file(const char* prefix, std::string& dir) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(&tmpl[0])) return "";
  dir = tmpl;
  std::string path = dir + "/held.cmd";
  std::ofstream(path) << "#!/bin/sh\n#CORVA executable = /bin/true\n#CORVA hold = user\n#CORVA step\n";
  return path;
}

// The job of that file with the given number, one reference held by the
// caller; null when it cannot be parsed.
inline Job* parse_held_job(const std::string& file, int number) {
  Job* job = nullptr;
  CvError* err = nullptr;
  if (cvparseM(file.c_str(), &job, nullptr, nullptr, CV_PROTOCOL_VERSION, nullptr, number, "bench-host",
               nullptr, &err, 0, "/tmp", nullptr, 0) != 0) {
    delete err;
    return nullptr;
  }
  return job;
}
