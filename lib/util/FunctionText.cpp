/*
 * Rewrites another compiler's "[A = X, B = Y]" ending into gcc's "[with A = X; B = Y]". The
 * bracketed list is cut from the end of the text, split at its outer commas, and each piece
 * respelled before being joined to head. Text without such an ending yields head alone.
 */
#include "util/FunctionText.h"

#include <cstring>
#include <vector>

namespace {
// gcc's spelling of a type or value in a template's argument list.
std::string gcc_spelling(std::string text) {
  static const std::string anonymous = "(anonymous namespace)";
  // The search can resume at the same place because the replacement does not contain the text
  // searched for.
  for (size_t at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous, at))
    text.replace(at, anonymous.size(), "{anonymous}");
  std::string out;
  for (char c : text) {
    if ((c == '*' || c == '&') && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  return out;
}

// "A = X, B = Y" split where the separator stands outside every bracket.
std::vector<std::string> split_arguments(const std::string& list) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    // Commas inside brackets belong to an argument: "A = Map<x, y>, B = int" splits into two
    // parts, not three.
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(list.substr(begin, i - begin));
      begin = i + 1;
      while (begin < list.size() && list[begin] == ' ') ++begin;
    }
  }
  parts.push_back(list.substr(begin));
  return parts;
}
}  // namespace

std::string template_function_text(const char* head, const char* pretty_function) {
  std::string pretty = pretty_function ? pretty_function : "";
  if (pretty.find(" [with ") != std::string::npos) return pretty;
  std::string text = head ? head : "";
  // The arguments close the text: "... [A = X, B = Y]".
  if (pretty.empty() || pretty.back() != ']') return text;
  int depth = 0;
  size_t open = std::string::npos;
  // Scanning backwards with a depth finds the bracket matching the last one, so in "[T = int[3]]"
  // the inner pair is passed over.
  for (size_t i = pretty.size(); i-- > 0;) {
    if (pretty[i] == ']') ++depth;
    if (pretty[i] == '[' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) return text;
  std::string list = pretty.substr(open + 1, pretty.size() - open - 2);
  std::string with;
  for (const std::string& a : split_arguments(list)) with += (with.empty() ? "" : "; ") + gcc_spelling(a);
  return text + " [with " + with + "]";
}
