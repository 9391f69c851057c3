// The configurator's command line, option list "crdpsvu:D:":
//   -c  flags |= 1 (set from the start)     -r  flags |= 2 (raw buffers to
//   -d  flags |= 4 (delete job)                 the parent on standard output)
//   -s  flags |= 8 (register this host)     -p  flags |= 16 (read and refine
//   -u <keyword>  flags = 32 (assigned:         even when current)
//       the options before it are dropped): "stop" 1, "recycle" 2,
//       "reconfig" 3, compared with case; another word leaves -1; no word:
//       the usage
//   -D <kind>  the kind whose stanzas are printed instead of writing the
//       segment, without regard to case: class, user, group, mach_group,
//       cluster; another word or none changes nothing
//   -v  the version line
//   anything else: the command line is printed, then the usage.
// parse_configurator_options reads argv so and stops at the first option
// that ends the run (usage or version). Pure: prints nothing.
#pragma once

#include "sdo/CvType.h"

struct ConfiguratorOptions {
  enum Flag : int { kC = 1, kRaw = 2, kDelete = 4, kRegister = 8, kRefine = 16, kUpdate = 32 };
  enum Update : int { kNoUpdate = -1, kStop = 1, kRecycle = 2, kReconfig = 3 };
  enum Outcome { kRun, kUsage, kUsageWithLine, kVersion };

  int config_flags = kC;
  int disp_stanza_type = CV_MaxType;
  int update_option = kNoUpdate;
  Outcome outcome = kRun;
};

ConfiguratorOptions parse_configurator_options(int argc, char** argv);
