// PrologProcess is the record of the user environment prolog: a
// StarterProcess whose standard output and error come back on a pipe that
// the starter reads line by line. A line "env NAME=value" adds the variable
// to the job's user variables (Environment::addUserVar, which also records
// it in the step's status file); any other line is logged.
//
// The job manager hears of the prolog's end (uePrologExit) exactly once, and
// only when both the process has ended and its output has reached its end,
// in whichever order the two happen, so no announced variable is lost.
//
// Ownership: the job manager makes the record with its environment and
// status file (neither owned) and keeps it until its own end. The line
// buffer belongs to the record.
// Thread safety: readPipe and terminated run under the starter's
// Configuration lock (see StarterProcess).
// Failures: a short of memory or a line longer than 65536 bytes loses data
// with a log line; the prolog's end is processed all the same.
#pragma once

#include "StarterProcess.h"

class Environment;
class StatusFile;

class PrologProcess : public StarterProcess {
 public:
  static constexpr unsigned kInitialBufferLength = 4096;
  static constexpr unsigned kMaxBufferLength = 65536;

  // What envCommand made of a line.
  enum command_result { ENV_VARIABLE = 0, UNKNOWN_COMMAND = 1, SYNTAX_ERROR = 2 };

  PrologProcess(JobMgr* mgr, Environment* environment, StatusFile* file);
  ~PrologProcess() override;

  void terminated() override;
  // One read of the pipe per readable event; the lines read are acted on.
  void readPipe() override;

  // A line of the prolog's output (without its newline): ENV_VARIABLE with
  // `text` the "NAME=value" part, or why it is not one.
  static command_result envCommand(const char* line, string& text);

  Environment* env;
  StatusFile* status_file;
  char* buffer = nullptr;
  unsigned buffer_length = kInitialBufferLength;
  unsigned buffer_offset = 0;
  bool pipeEof = false;
  bool processTerminated = false;
  // How often the prolog's end has been handed to the job manager
  // (uePrologExit): 1 once both the exit and the end of output have come.
  int end_handed_on = 0;

 private:
  // Makes room for one more byte and a terminating zero; false when the
  // data is to be discarded (no buffer could be had).
  bool makeRoom();
  void processLines();
  // The pipe has ended: the prolog's exit is acted on when it has come.
  void pipeEnded();
  // Both have happened: the job manager's uePrologExit.
  void handOnEnd();
  // Set when no buffer could be had: the output is read and dropped.
  bool discard_ = false;
};
