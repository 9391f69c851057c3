// The checkpoint file list "<spool>/ckpt_file_list": one absolute name a
// line, appended by completing steps (KmDaemon::recordCkptFileName) and by
// the clean-up with what its program left (CkptCleanupTimer::copyList).
//
// openCkptFileList opens the list for appending as the daemon itself (the
// spool is root's, 0750: the product account could not make the list there)
// and never through a symbolic link. A list it makes is mode 0644 and handed
// to the product account; with no product account it stays the daemon's.
// Returns the descriptor (the caller closes it) or -1 with errno set; a
// failed hand-over is logged and the descriptor still returned. Callers
// hold ckpt_cleanup_lock; the function itself keeps no state.
#pragma once

#include "util/String.h"

int openCkptFileList(const string& path);
