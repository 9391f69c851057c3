// checkParentDirectory looks at the directory that is to hold a file before
// the caller opens the file for writing, so that a file which cannot be made
// there is refused with the reason rather than created somewhere unexpected.
//
// It answers 0 when the open may go ahead: the directory exists, is a
// directory and may be searched, and, when the file does not exist yet, may
// be written (the file is to be created there). Any other answer is the
// errno that explains the refusal (EINVAL for a null path, ENOENT for an
// empty one), which the caller treats like a failed open. Access is judged
// with the caller's effective ids, as open(2) judges it. mode is the creation
// mode the caller will give open(2); the check depends on the path alone.
// Nothing is created or changed. Thread-safe (no shared state).
#pragma once

int checkParentDirectory(const char* path, int mode);
