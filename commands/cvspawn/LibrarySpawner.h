// LibrarySpawner is the task spawner's Spawner over the framework: task()
// and error() are cv_spawn_mpich_task and cv_spawn_mpich_error; sshd() is
// spawn_sshd.
//
// spawn_sshd(host, step_id) reads the configuration through the command
// process object and sends a SpawnSSHDOutboundTransaction to the host's
// execution daemon (its startd stream port) on a machine queue, waiting at
// most two minutes for the queue to drain. It answers the sshd's port, or
//   -5  the command process could not be made or found no configuration
//   -1  no step id, or an empty one
//   -3  no host
//   -2  the request left the result unchanged (the daemon could not be
//       reached within the queue's tries, or did not answer in time)
//   -7, -8, -9 as the daemon's starter answered
// Single-threaded; the queue's worker is waited for (or, after the bound,
// shut down) before the answer is read.
#pragma once

#include "Spawner.h"

int spawn_sshd(const char* hostname, const char* step_id);

class LibrarySpawner : public Spawner {
 public:
  int task(const char* host, const char* step_id, const char* command, int io_flag) override;
  int sshd(const char* host, const char* step_id) override;
  void error(const char* text) override;
};
