/*
 * Switches the child to the job owner's identity and reports failures on descriptor 2.
 */
#include "TrackerProcess.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

TrackerProcess::TrackerProcess(const string& user) : CorvaProcess(user) {}

TrackerProcess::~TrackerProcess() = default;

void TrackerProcess::initialize() {
  gainRoot();
  int err = takeIdentity();
  if (err == 0) return;
  childReport(2, "Error: cannot set user to %s. errno = %d\n", user().c_str(), err);
  // Ends the child without running exit handlers inherited from the daemon.
  _exit(-1);
}

void TrackerProcess::exec_failure() {
  // Saved first, since later calls may change errno.
  int err = errno;
  char text[128];
  const char* why = strerror_r(err, text, sizeof text);
  childReport(2, "Error: exec of monitor process failed. errno = %d (%s)\n", err, why);
}
