// JobSpoolFiles tells a job's own files in the scheduling daemon's spool
// directory from the spool's other files (the queue database, history
// files, the checkpoint list...). A job's files carry its job queue key:
//   job%06d.jcf        the user's job command file
//   job%06d.ickpt.%d   executable i of the job's executable list
//   job%06d.ckpt.%d    checkpoint file of the step at position i
// each of them possibly followed by ".tmp" while it is being received.
//
// Stateless and thread-safe; nothing here removes a file, the daemon's
// start-up decides what goes.
#pragma once

#include "util/String.h"

class Job;

class JobSpoolFiles {
 public:
  enum Kind { JCF, EXECUTABLE, CHECKPOINT };
  struct Name {
    int key = 0;  // the job queue key
    Kind kind = JCF;
    int index = -1;          // executable or step position; -1 for the JCF
    bool temporary = false;  // ".tmp": a transfer that never finished
  };

  // Parses the base name of a spool directory entry; true only for a name
  // of the forms above (at least six digits of key, nothing after ".tmp").
  static bool parse(const char* base, Name& name);

  // The spool name of executable index of the job of that key.
  static string executable(const string& spool_dir, int key, int index);

  // The index of the first executable of the job's list that is not a
  // regular file in the spool, or -1 when every one is there.
  static int missingExecutable(const string& spool_dir, const Job& job);
};
