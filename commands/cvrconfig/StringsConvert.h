// strings_convert regroups the words of cvrconfig's -c list into items,
// one per key: the words are joined with blanks and split again before each
// key, so "MAX_JOB", "=", "10", "CLASS=small" give "MAX_JOB = 10" and
// "CLASS=small " (the joining blank stays at the end of the last item). With
// "=" as the delimiter the pairs "!=", "==", ">=", "<=" are comparisons
// inside a value, not delimiters; an item without the delimiter gets one
// appended.
//
// Ownership: answers a new malloc'd null-ended array of malloc'd texts (the
// caller frees both), or null when the words give no items: no words, a
// text that begins with the delimiter, value words before the first key, or
// two delimiters with no key between them. No memory ends the program with
// 2512-010 and status -1. Thread safety: none needed.
#pragma once

char** strings_convert(char** orig_strs, char delimiter);
