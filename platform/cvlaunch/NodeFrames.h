// What a node part sends its master on the connection the node's starter
// gave it, one frame a line:
//   "o <line>"    one line of a task's output (standard output and error),
//                 or the last piece of a line longer than LineBuffer's limit
//   "p <piece>"   a piece of a task's line that goes on in the next frame
//                 (the node part sends the pieces of one line back to back,
//                 unless the line holds the node's other tasks too long:
//                 then an "o" frame ends it early, see ChildGroup)
//   "e <line>"    one line of the node part's own message
//   "x <status>"  the last frame: the worst status of the node's tasks
//                 (exit code, or 128 + signal), decimal
// A task line holds no newline (LineBuffer splits at them), so a frame is
// one line whatever the task wrote, and no frame is longer than
// kMaxFrame bytes besides its newline. Pure functions.
#pragma once

#include <string>

#include "LineBuffer.h"

constexpr size_t kMaxFrame = LineBuffer::kMaxLine + 2;

std::string outputFrame(const std::string& line);
std::string pieceFrame(const std::string& piece);
std::string messageFrame(const std::string& line);
std::string statusFrame(int status);

struct NodeFrame {
  enum Kind { Output, Piece, Message, Status, Garbled } kind = Garbled;
  std::string text;  // Output, Piece, Message; the whole line when Garbled
  int status = -1;   // Status
};

// One frame line (without its newline).
NodeFrame parseNodeFrame(const std::string& line);
