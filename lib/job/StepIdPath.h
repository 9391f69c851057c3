// StepIdPath: whether a step id that came from the network may be used as
// part of a file name. The execution daemon and the starter build paths from
// step ids (status files, execute and terminated directories, the host file
// of a parallel step); both take this one check before they do.
// No state; safe from any thread.
#pragma once

#include "util/String.h"

// True when step_id is not empty and holds neither "/" nor "..": a path
// built as "<dir>/<step id><suffix>" stays in <dir>.
bool step_id_is_safe(const string& step_id);
