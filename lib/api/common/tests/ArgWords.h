// Test helper: a NULL-ended, writable argv-style word array, as the command
// line readers walk it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

class ArgWords {
 public:
  ArgWords(std::initializer_list<std::string> words) {
    for (const std::string& w : words) store_.push_back(std::vector<char>(w.begin(), w.end()));
    for (auto& s : store_) {
      s.push_back('\0');
      ptrs_.push_back(s.data());
    }
    ptrs_.push_back(nullptr);
  }
  explicit ArgWords(const std::vector<std::string>& words) {
    for (const std::string& w : words) store_.push_back(std::vector<char>(w.begin(), w.end()));
    for (auto& s : store_) {
      s.push_back('\0');
      ptrs_.push_back(s.data());
    }
    ptrs_.push_back(nullptr);
  }
  char** argv() { return ptrs_.data(); }
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  // The index of the word a cursor stands on.
  int index_of(char** cursor) const { return static_cast<int>(cursor - ptrs_.data()); }

 private:
  std::vector<std::vector<char>> store_;
  std::vector<char*> ptrs_;
};

inline std::vector<std::string> texts_of(char** list) {
  std::vector<std::string> out;
  for (char** p = list; p && *p; ++p) out.push_back(*p);
  return out;
}
