#include "SshdCommand.h"

#include <cctype>
#include <cstring>

#include "job/StepIdPath.h"

namespace {

// Letters, digits, '.', '-' and '_' only: the characters of host names and
// numbers that step ids are made of, none with a meaning in the daemon's
// option syntax.
bool plain_id(const string& id) {
  for (const char* p = id.c_str(); *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

string SshdCommand::pidFile(const string& step_id) {
  if (!step_id_is_safe(step_id) || !plain_id(step_id)) return string();
  return "/var/run/sshd.Corva." + step_id + ".pid";
}

SshdCommand::SshdCommand(const string& program, int port, const string& step_id) : pid_file_(pidFile(step_id)) {
  envp_ = {&path_[0], nullptr};
  if (!valid()) return;
  args_ = {program.c_str(), "-p", std::to_string(port), "-o", std::string("PidFile=") + pid_file_.c_str(), "-D"};
  for (std::string& a : args_) {
    argv_.push_back(&a[0]);
    if (!text_.empty()) text_ += " ";
    text_ += a.c_str();
  }
  argv_.push_back(nullptr);
}

char** SshdCommand::argv() { return valid() ? argv_.data() : nullptr; }

char** SshdCommand::envp() { return envp_.data(); }
