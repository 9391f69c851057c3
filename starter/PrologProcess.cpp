/*
 * Collects the prolog's output in a growing line buffer and turns complete lines into job
 * variables. A readable event runs readPipe, which makes room, reads once, lets processLines
 * consume the finished lines and keeps the rest at the front of the buffer for the next read. The
 * exit arrives separately through terminated; the flags processTerminated and pipeEof let
 * whichever event comes second call handOnEnd.
 */
#include "PrologProcess.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Environment.h"
#include "JobMgr.h"
#include "Starter.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

PrologProcess::PrologProcess(JobMgr* mgr, Environment* environment, StatusFile* file)
    : StarterProcess(UE_PROLOG, mgr), env(environment), status_file(file) {}

PrologProcess::~PrologProcess() {
  // Before the line buffer goes: no read or exit callback may start now.
  stopCallbacks();
  free(buffer);
}

void PrologProcess::terminated() {
  if (handOffExit()) return;
  processTerminated = true;
  // The output is read to its end first; pipeEnded continues then.
  if (pipeEof) handOnEnd();
}

void PrologProcess::handOnEnd() {
  end_handed_on++;
  if (job_mgr) job_mgr->uePrologExit();
}

void PrologProcess::pipeEnded() {
  pipeEof = true;
  if (processTerminated) handOnEnd();
}

// Skips the first word and the blanks after it, then requires an identifier directly followed by
// '='. "env A=1" gives the text "A=1"; "env A = 1" is a SYNTAX_ERROR, because a blank follows the
// name. The value itself is not checked.
PrologProcess::command_result PrologProcess::envCommand(const char* line, string& text) {
  if (strncmp(line, "env", 3) != 0) return UNKNOWN_COMMAND;
  auto is_id = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const char* p = line;
  while (is_id(*p)) p++;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const char* assignment = p;
  while (is_id(*p)) p++;
  if (*p != '=') return SYNTAX_ERROR;
  text = assignment;
  return ENV_VARIABLE;
}

bool PrologProcess::makeRoom() {
  const char* sid = Starter::step_id;
  if (!buffer) {
    buffer = static_cast<char*>(malloc(kInitialBufferLength));
    buffer_length = kInitialBufferLength;
    buffer_offset = 0;
    if (!buffer) {
      dprintfx(D_ALWAYS, "%s Memory alloc error for pipe read: errno=%d [%s]\n", sid, ENOMEM, strerror(ENOMEM));
      dprintfx(D_ALWAYS, "%s Data in pipe will be ignored.\n", sid);
      return false;
    }
    buffer[0] = '\0';
  }
  // One byte stays reserved for the terminating zero, so a 4096-byte buffer is full at offset
  // 4095. It then doubles, up to 65536; a line that fills that too is dropped by resetting the
  // offset, and the answer is still true because the buffer is usable again.
  if (buffer_offset + 1 < buffer_length) return true;
  if (buffer_length * 2 <= kMaxBufferLength) {
    // realloc leaves the old block intact on failure, so buffer is replaced only on success and
    // stays valid for the log lines below.
    char* bigger = static_cast<char*>(realloc(buffer, buffer_length * 2));
    if (bigger) {
      buffer = bigger;
      buffer_length *= 2;
      return true;
    }
    dprintfx(D_ALWAYS, "%s Memory alloc error for pipe read: errno=%d [%s], ignored.\n", sid, ENOMEM,
             strerror(ENOMEM));
    dprintfx(D_ALWAYS, "%s So this buffer cannot handle long lines (buffer length is %d).\n", sid,
             static_cast<int>(buffer_length));
    dprintfx(D_ALWAYS, "%s The data in buffer will be ignored: %s\n", sid, buffer);
  } else {
    dprintfx(D_ALWAYS, "%s The line in pipe buffer is too long (exceeds line length limitation %d), %s\n", sid,
             static_cast<int>(kMaxBufferLength), buffer);
    dprintfx(D_ALWAYS, "%s The line will be ignored.\n", sid);
  }
  buffer_offset = 0;
  buffer[0] = '\0';
  return true;
}

void PrologProcess::readPipe() {
  const char* sid = Starter::step_id;
  if (pipeEof) return;
  FileDesc* in = process_pipe[0];
  if (!discard_ && !makeRoom()) discard_ = true;
  ssize_t n;
  if (discard_) {
    // Without a buffer the output is still read to its end, so that the
    // prolog never blocks on a full pipe and its end is seen.
    char sink[512];
    n = in ? in->read(sink, sizeof sink) : -1;
  } else {
    n = in ? in->read(buffer + buffer_offset, buffer_length - buffer_offset - 1) : -1;
  }
  // A missing pipe or a read error counts as the end too, otherwise the prolog's end would never
  // be handed on.
  if (n <= 0) {
    if (n < 0) dprintfx(D_ALWAYS, "%s Error from pipe read: errno=%d [%s]\n", sid, errno, strerror(errno));
    pipeEnded();
    return;
  }
  if (!discard_) {
    buffer_offset += static_cast<unsigned>(n);
    buffer[buffer_offset] = '\0';
    processLines();
    if (buffer_offset > 0)
      dprintfx(D_FULLDEBUG, "%s Command data left in pipe buffer : %d %s\n", sid, static_cast<int>(buffer_offset),
               buffer);
  }
  watchPipe();
}

void PrologProcess::processLines() {
  const char* sid = Starter::step_id;
  char* start = buffer;
  size_t left = buffer_offset;
  // If the buffer holds "env A=1", a newline and "env B" (13 bytes), the first pass consumes 8,
  // and the 5 left over move to the front to await their newline.
  while (char* nl = static_cast<char*>(memchr(start, '\n', left))) {
    *nl = '\0';
    dprintfx(D_TRANSACTION, "%s Command from user environment prolog : %s\n", sid, start);
    string text;
    switch (envCommand(start, text)) {
      case ENV_VARIABLE:
        if (env) env->addUserVar(&text, status_file);
        break;
      case UNKNOWN_COMMAND:
        dprintfx(D_ALWAYS, "%s Unknown command from user environment prolog: %s\n", sid, start);
        break;
      case SYNTAX_ERROR:
        dprintfx(D_ALWAYS, "%s env command syntax error (expecting id=value) : %s\n", sid, start);
        break;
    }
    left -= static_cast<size_t>(nl + 1 - start);
    start = nl + 1;
  }
  memmove(buffer, start, left);
  buffer_offset = static_cast<unsigned>(left);
  buffer[buffer_offset] = '\0';
}
