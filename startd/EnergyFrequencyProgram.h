// EnergyFrequencyProgram runs the cluster's external frequency program
// (ENERGY_FREQUENCY_PROGRAM), which names the CPU frequency an
// energy-aware step is to run at. The configured text is an administrator's
// command line and runs as one, through "/bin/sh -c"; the step's energy tag
// goes to the program only as CVENERGYTAGINFO in its environment (the
// daemon's environment with that variable added or replaced), never into
// the command text. The program's standard input is /dev/null, its standard
// output a pipe read back here, and it gets none of the daemon's other
// descriptors.
//
// run(): the first output line (at most kMaxLine characters, without its
// newline) into line; the rest of the output is read and dropped, and the
// program is waited for. 0 when it ran to its end, -1 (logged, each case in
// words of its own) when it could not be started, had not ended after
// kTimeLimitSeconds (it is then killed and reaped), ended but left its
// output open that long (something it started holds it), or its end could
// not be collected; line holds what was read either way (empty when
// nothing).
// Blocks the calling thread while the program runs; any thread.
#pragma once

#include "util/String.h"

class EnergyFrequencyProgram {
 public:
  static constexpr size_t kMaxLine = 1023;
  static constexpr int kTimeLimitSeconds = 60;

  static int run(const string& command, const string& tag, string& line);
  // The frequency a first line names: its leading whole number when it is
  // above 0 (and fits an int), else 0.
  static int frequency(const string& line);
};
