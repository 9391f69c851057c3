#include "NodeFrames.h"

#include <cstdlib>

std::string outputFrame(const std::string& line) { return "o " + line + "\n"; }
std::string pieceFrame(const std::string& piece) { return "p " + piece + "\n"; }
std::string messageFrame(const std::string& line) { return "e " + line + "\n"; }
std::string statusFrame(int status) { return "x " + std::to_string(status) + "\n"; }

NodeFrame parseNodeFrame(const std::string& line) {
  NodeFrame f;
  f.text = line;
  if (line.size() < 2 || line[1] != ' ') return f;
  std::string rest = line.substr(2);
  switch (line[0]) {
    case 'o':
      f.kind = NodeFrame::Output;
      f.text = rest;
      break;
    case 'p':
      f.kind = NodeFrame::Piece;
      f.text = rest;
      break;
    case 'e':
      f.kind = NodeFrame::Message;
      f.text = rest;
      break;
    case 'x':
      if (!rest.empty() && rest.size() <= 3 && rest.find_first_not_of("0123456789") == std::string::npos) {
        f.kind = NodeFrame::Status;
        f.status = std::atoi(rest.c_str());
        f.text.clear();
      }
      break;
    default:
      break;
  }
  return f;
}
