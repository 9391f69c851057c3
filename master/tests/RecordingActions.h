// A stand-in for the master behind the file-system monitor: it records
// every call as one line ("drain 1", "logs 0", "mail <subject>", ...), in
// order, and keeps the mails' bodies. enableLogs answers `logs_were`.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "FileSystemActions.h"

// Turns each call of the file-system monitor into a text line and appends it to one list, so a
// test can compare a whole sequence at once. One mutex covers both lists, and the readers hand out
// copies, which stay unchanged while further calls arrive. clear() empties both lists, so that the
// next phase of a test starts from nothing.
class RecordingActions : public FileSystemActions {
 public:
  void sendDrainCommand(int d) override { add("drain " + std::to_string(d)); }
  void sendResumeCommand(int d) override { add("resume " + std::to_string(d)); }
  int enableLogs(int on) override {
    add("logs " + std::to_string(on));
    return logs_were;
  }
  void enableSavelogs(int on) override { add("savelogs " + std::to_string(on)); }
  void enableAccounting(int on) override { add("acct " + std::to_string(on)); }
  void enableReservationAccounting(int on) override { add("resacct " + std::to_string(on)); }
  void sigShutdown(int rc) override { add("shutdown " + std::to_string(rc)); }
  // Adds line and body under one lock, so the n-th body belongs to the n-th mail line. It does not
  // go through add(), which would lock the same mutex again. Of lines, only whether it is non-zero
  // is kept.
  void mail_to_admin(const string& subject, const string& body, int lines) override {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back("mail " + std::string(subject.c_str()) + (lines ? " +lines" : ""));
    bodies_.push_back(body.c_str());
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard<std::mutex> g(mu_);
    return bodies_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
    bodies_.clear();
  }

  // Not covered by the lock, so it has to be set before another thread can call enableLogs.
  int logs_were = 1;

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(call);
  }

  // Mutable, because the const readers lock it too.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::string> bodies_;
};
