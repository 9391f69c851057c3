// SpawnArgs is the command line of the task spawner, read the way a remote
// shell's is: options, the target host, more options, then the command
// words. parse() only reads argv (it copies what it keeps and changes
// nothing given to it); it does no I/O besides the "Skipping option" traces
// (D_FULLDEBUG).
//
// The program's name (last component of argument 0) selects the mode:
// "cvspawn" starts a task with io_flag 0, "cvspawn.stdio" with io_flag 1,
// "cvspawn.sshd" asks for the step's sshd; any other name is kBadName.
//
// Errors, in the order the program reports them: kBadName; kTooFew (fewer
// than three arguments in a task mode, no argument in the sshd mode, or no
// argument left to be the host after the skipped options); then, after the
// program has checked its step id, kBadOption (an option other than -l,
// -n, -q, -x after the host) and kTooLong (a command text that does not fit
// its kCommandBuffer bytes with the closing zero; it is refused, never
// cut, since a cut command would run something else).
//
// Not thread-safe: parse() uses getopt's globals (it resets them first, so
// it may be called again).
#pragma once

#include <string>
#include <vector>

class SpawnArgs {
 public:
  enum Mode { kNoMode, kTask, kSshd };
  enum Error { kNone, kBadName, kTooFew, kBadOption, kTooLong };
  static constexpr size_t kCommandBuffer = 8192;

  static SpawnArgs parse(int argc, char** argv);

  // Nonzero when one of the arguments 0 to argc - 1 contains in.
  static int find_args(const char* in, int argc, char** argv);
  // Removes the argument at index: the later ones move down one place and
  // the count drops by one; an index at or beyond the count changes nothing.
  static void remove_arg(int index, int* argc, char** argv);
  // True when the word is the command "kill": exactly, or a path whose
  // last component is "kill".
  static bool is_kill_word(const char* word);

  Mode mode = kNoMode;
  int io_flag = 0;
  std::string name;      // the program's name
  bool version = false;  // "-v" as the first argument
  Error error = kNone;
  std::string host;
  std::string command;  // each word followed by one blank
  bool kill = false;    // the command's first word is "kill"
};
