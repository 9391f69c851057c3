// Test helper: a writable, null-ended argument vector made from words.
#pragma once

#include <string>
#include <vector>

class Argv {
 public:
  Argv(std::initializer_list<std::string> words) : words_(words) { build(); }
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) { build(); }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  void build() {
    for (std::string& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};
