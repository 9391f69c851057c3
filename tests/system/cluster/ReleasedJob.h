// The job command file of a one-step job that runs until a release file
// appears in its owner's home (at most two minutes): it touches
// "<release>.started" when it begins and writes "<release>.out" and
// "<release>.err". For the cluster tests that need a step seen running.
#pragma once

#include <string>

inline std::string released_job_file(const std::string& release) {
  return "#!/bin/sh\n#CORVA job_name = " + release + "\n#CORVA output = " + release + ".out\n#CORVA error = " +
         release + ".err\n#CORVA step\ntouch " + release + ".started\ni=0\nwhile [ ! -f " + release +
         " ] && [ $i -lt 120 ]; do sleep 1; i=$((i+1)); done\n";
}
