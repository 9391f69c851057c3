// StepCpuMapFiles writes the CPU files of a checkpointed step in the
// checkpoint's current directory, so that a restart on other CPUs can move
// each task instance's work from its old CPUs to its new ones.
//
// - cpu_map.<id>: the CPUs each task instance had at the checkpoint, as
//   4-byte signed integers in the node's byte order: per instance its id,
//   its CPU numbers ascending, -1; then a closing -1.
// - cpu_translation.<id>: 1024 text lines "<old> <new>\n", old CPU i (0 to
//   1023) to the CPU that now takes its place; CPUs not named map to
//   themselves.
// <id> is the smallest task instance id (2147483647 with no instance).
//
// The directory belongs to the step's owner, so every file here is opened
// under the owner's filesystem identity (ThreadFsIdentity) and never through
// a symbolic link in the last component, nor on anything but a regular file:
// a link or a pipe the user planted cannot make the daemon write elsewhere
// or wait forever. Old CPU numbers read from the map file outside 0-1023 are
// ignored.
//
// Failures are logged ("... cannot create file ...") and leave no file; the
// caller goes on with the step. Not thread-safe; an object is used on one
// thread (the identity switch is that thread's).
#pragma once

#include <sys/types.h>

#include <vector>

#include "util/String.h"

class StepCpuMapFiles {
 public:
  static constexpr int kCpuCount = 1024;

  // One task instance: its id and its CPUs, ascending.
  struct Instance {
    int id;
    std::vector<int> cpus;
  };

  // dir is the checkpoint's current directory; uid and gid own it (an id of
  // -1, an unknown owner, makes every call fail). The caller passes the
  // step's task instances in the order it finds them.
  StepCpuMapFiles(const string& dir, uid_t uid, gid_t gid, std::vector<Instance> instances);

  int smallestId() const;
  string mapPath() const;
  string translationPath() const;

  // Writes the map file unless one of that name is there already (left as
  // it is): 0 written, 1 left, -1 failed (logged, nothing left behind).
  // fn starts the log line.
  int createAssignmentFile(const char* fn);
  // Reads the map file and writes the translation file from it: 0 written,
  // -1 failed (logged; no translation file is written).
  int createTranslationFile(const char* fn);

 private:
  bool ownerKnown() const;
  void logFailure(const char* fn, const string& path, int err) const;

  string dir_;
  uid_t uid_;
  gid_t gid_;
  std::vector<Instance> instances_;
};
