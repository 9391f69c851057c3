// Spawner is what the task spawner asks of the rest of the system: start a
// task of the step on a host, start the step's sshd on a host, record a
// failed start. LibrarySpawner is the real one; tests give a stand-in.
//
// task() answers as cv_spawn_mpich_task (a descriptor > 0 the caller reads
// and closes, or 0 / a negative code); sshd() the port or a negative code
// (see LibrarySpawner.h); error() takes the text of a failed start's
// message. Used by one thread.
#pragma once

class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual int task(const char* host, const char* step_id, const char* command, int io_flag) = 0;
  virtual int sshd(const char* host, const char* step_id) = 0;
  virtual void error(const char* text) = 0;
};
