// RividoCorvaProcess runs an installation exit (the cluster metric and the
// cluster user mapper programs) under the product's own account, through
// the shell: the command text is the configured program path followed by
// each further argument of the start request, quoted so that it reaches
// the program as one word whatever characters it holds.
//
// Identity, ownership and threads: as CorvaProcess.
#pragma once

#include <string>

#include "CorvaProcess.h"

class RividoCorvaProcess : public CorvaProcess {
 public:
  using CorvaProcess::CorvaProcess;
  ~RividoCorvaProcess() override;

  // In the child: replaces it with "/bin/sh -c <command text>"; answers
  // only when the exec failed.
  int execIt() override;

  // The command text for a program path and its argument vector (argv[0],
  // the program itself, is not repeated).
  static std::string commandText(const char* path, char* const* argv);
  // arg as one shell word.
  static std::string quoted(const char* arg);
};
