// CvGetOpt reads a command line option by option against an option list.
//
// Option list: each letter may be followed by a marker saying what its
// argument is: ':' = one word (value(), or list() as a one-word list);
// '^' = the blank-separated words up to the next word beginning with '-';
// "!%" = the words that each begin with '%'. A letter without a marker is a
// flag. Example: "?HvS:" or "DX^j^h^u^c^xdsblmr!%f!%wR^WS^".
//
// Command line: flags may be concatenated ("-lW"); the argument of a ':',
// '^' or "!%" option may follow its letter in the same word ("-Suser",
// "-hnode1 node2"), and then the following words continue a list. A ':'
// option's word is the next word unless that begins with '-'. Words that are
// no option where an option is expected (such as a bare job list) come back
// as the letter '@', the words being list(). "--" ends the options: the
// words after it, whatever they begin with, come back as one '@' list. A
// lone "-" is a word, not an option. A letter missing from the option list
// comes back as itself, read as a flag; check_option() tells it apart.
//
// Ownership: the parser keeps pointers to argv and the option list (neither
// is copied nor freed); it owns the words it collected. list() answers a
// new malloc'd NULL-ended array of malloc'd copies that the caller releases
// with freelist(); value() answers text the parser owns until the next call
// of next(). Read a list through a copy of the pointer (the readers advance
// the copy) and release the original.
// Thread safety: none; one parser serves one parsing pass of one thread.
// Failures: no memory for list() answers NULL.
#pragma once

#include "util/SimpleVector.h"
#include "util/String.h"

class CvGetOpt {
 public:
  CvGetOpt(int argc, char** argv, const char* optlist);
  ~CvGetOpt() = default;
  CvGetOpt(const CvGetOpt&) = delete;
  CvGetOpt& operator=(const CvGetOpt&) = delete;

  // Reads the next option: stores its letter in *opt (when opt is set) and
  // answers it; '@' for words that are no option; -1 at the end of the line
  // (*opt is then left alone).
  int next(char* opt);
  // The words of the current option (one word for ':'), NULL when none.
  char** list();
  // Releases a list from list() and sets *list to NULL; null is allowed.
  void freelist(char*** list);
  // The word of the current ':' option (the first collected word of any
  // option), NULL when none.
  const char* value();
  // 1 when the option list is well formed (letters, each with at most one
  // marker ':', '^' or "!%"; no letter twice; neither '@' nor '-'), else 0.
  int check_valid_optlist();
  // The marker of letter c in the option list: ':', '^', '%' (for "!%"),
  // ' ' for a flag, 0 when the letter is not in the list.
  char check_option(char c) const;

  // Members in order.
  int input_argc;
  char** input_argv;
  const char* valid_optlist;     // not owned
  char current_opt;              // the option being read; ' ' at start
  SimpleVector<string> arglist;  // words collected for the current option
  int concat_arg;                // 1 when the current option's argument began in its own word
  int arg_index;                 // the argument being read
  int chr_index;                 // the character inside it

 private:
  // Collects words from arg_index on, as the marker says: ':' one word that
  // is no option, '^' the words up to the next option word, '%' the words
  // that begin with '%', '*' every remaining word.
  void collect(char marker);
  bool options_ended_ = false;
};
