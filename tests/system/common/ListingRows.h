// A command listing read as rows of words, for the tests that compare the
// listings of cvrstatus and cvrqueue column by column.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The blank-separated words of every line of text.
inline std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    out.push_back(row);
  }
  return out;
}

// The words of the first line whose first word is first; empty when none.
inline std::vector<std::string> row_of(const std::string& text, const std::string& first) {
  for (auto& r : rows(text))
    if (!r.empty() && r[0] == first) return r;
  return {};
}
