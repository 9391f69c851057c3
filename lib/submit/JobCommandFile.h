// JobCommandFile turns a job command file into the Job that the submit side
// sends to the scheduling daemon. The file is a shell script: lines whose
// first non-blank text is "#CORVA" are directives, every other line belongs
// to the script. "#CORVA keyword = value" sets a keyword of the step being
// described; "#CORVA step" closes that step, and the next step starts from
// the settings of the one before it (but for step_name and dependency).
// docs/jobfile.md lists the keywords, their values and their defaults.
//
// The Job built has, per step, one Node; the Node has a master task (and,
// for a parallel step, a parallel task) whose TaskVars name the step's
// executable by its index in the job's executable list. A step that names
// no executable runs the job command file itself (Options::executable_name
// when that is set). The owner is the given credential.
//
// Failures: parse answers null with `error` set to one line naming the file
// and, where one is at fault, the line ("job.cmd, line 7: unknown keyword
// \"wallclock\""). verify answers nonzero with the same kind of text.
// Ownership: parse answers a Job holding one reference for the caller.
// Thread safety: none needed; the functions keep no state between calls.
#pragma once

#include <string>

#include "util/String.h"

class Credential;
class Job;

class JobCommandFile {
 public:
  struct Options {
    // The directory relative executables and initial directories start
    // from; empty: the process's working directory.
    std::string submit_cwd;
    // The executable of a step that names none; empty: the file itself.
    std::string executable_name;
    // The identity the scheduling daemon handed out (assignId).
    int number = 0;
    std::string schedd_host;
    // The host the job is submitted from; empty: this machine.
    std::string submit_host;
  };

  // Longest file taken, so that a runaway file cannot exhaust memory.
  static constexpr size_t kMaxFileBytes = 16u << 20;

  // Parses the file's text; `file` names it in messages and, as an
  // absolute path, is the default executable.
  static Job* parse(const std::string& text, const std::string& file, const Options& options,
                    Credential* owner, std::string& error);
  // Reads the file and parses it.
  static Job* parseFile(const std::string& path, const Options& options, Credential* owner,
                        std::string& error);

  // Gives the job its number and scheduling host: the job id
  // "<host>.<number>", the job queue key, the default name (the id) and
  // every step's id.
  static void assignId(Job* job, const std::string& host, int number);

  // The whole-job checks: at least one step, unique step names, every
  // step with a node and a master task whose executable is in the list,
  // dependencies naming earlier steps only. 0, or nonzero with `error`.
  static int verify(Job* job, const std::string& file, std::string& error);

  // The absolute form of path: as it is when it starts with "/", else
  // joined to base (or to the working directory when base is empty).
  static std::string absolutePath(const std::string& path, const std::string& base);
};
