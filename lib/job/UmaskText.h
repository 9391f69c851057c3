// UmaskText converts between a process umask and the text a step carries
// for it (Step::_umask): nine characters, one per mask bit from 0400 down to
// 0001, each the letter of its place in the cycle 'R', 'W', 'X' when the bit
// is set and '-' when it is clear. 022 is "----W--W-".
//
// The text travels from the submit command through the scheduling daemon to
// the starter, so every side reads and writes it here. A text of another
// length or with another character is refused rather than read as an empty
// mask: a job would otherwise create its files writable by everyone.
#pragma once

#include <sys/types.h>

#include "util/String.h"

namespace umask_text {

// The text of mask (bits above 0777 are ignored).
string format(mode_t mask);

// The mask of text. False, with mask untouched, when text is not nine
// characters each either its place's letter or '-'.
bool parse(const string& text, mode_t& mask);

}  // namespace umask_text
