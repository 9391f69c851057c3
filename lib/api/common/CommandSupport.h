// What every query command (cvrqueue, cvrstatus) needs besides its own
// listings: the ways a listing operation is called, the two messages that
// end a command, and the two allocations that end it through the first of
// them when memory runs out.
//
// `name` is the command's name as its messages print it ("%1$s: ...").
// Ownership: the copies and blocks returned are malloc'd; the caller frees
// them with free().
// Thread safety: the functions share no state; the exits end the process.
// Failure results: CommandOutOfMemory and CommandInternalErrors print their
// message on the error log and exit 1; CommandZeroAlloc and
// CommandEscapedCopy never return NULL (they end through
// CommandOutOfMemory).
#pragma once

#include <cstddef>

// How a listing operation is called: the header, the separator, one record,
// or the -W sizing pass over one record.
enum ShowTypes {
  SHOW_HEADER = 1,
  SHOW_SEPARATOR = 2,
  SHOW_INFO = 4,
  SHOW_SIZING = 8,
};

// Prints "%1$s: 2512-010 Unable to allocate memory.\n" (set 1, number 10)
// and exits 1.
[[noreturn]] void CommandOutOfMemory(const char* name);
// Prints "%1$s: 2512-176 Internal errors detected. Exiting.\n" (set 7,
// number 32) and exits 1.
[[noreturn]] void CommandInternalErrors(const char* name);

// n zero-filled bytes.
void* CommandZeroAlloc(size_t n, const char* name);

// A copy of a text that another user or a daemon gave, ready for the
// terminal: escaped as escape_text does (control bytes, the backslash and
// invalid UTF-8 as "\..." forms). Text that needs no escape is copied as it
// is. NULL is taken as the empty text.
char* CommandEscapedCopy(const char* text, const char* name);
