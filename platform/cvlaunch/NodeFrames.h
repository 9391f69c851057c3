// What a node part sends its master on the connection the node's starter
// gave it, one frame a line:
//   "o <line>"    one line of a task's output (standard output and error)
//   "e <line>"    one line of the node part's own message
//   "x <status>"  the last frame: the worst status of the node's tasks
//                 (exit code, or 128 + signal), decimal
// A task line holds no newline (LineBuffer splits at them), so a frame is
// one line whatever the task wrote. Pure functions.
#pragma once

#include <string>

std::string outputFrame(const std::string& line);
std::string messageFrame(const std::string& line);
std::string statusFrame(int status);

struct NodeFrame {
  enum Kind { Output, Message, Status, Garbled } kind = Garbled;
  std::string text;  // Output, Message; the whole line when Garbled
  int status = -1;   // Status
};

// One frame line (without its newline).
NodeFrame parseNodeFrame(const std::string& line);
