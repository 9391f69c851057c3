// AdminCommandIo: the start and the end that the energy administration
// commands (cvreinitcmd, cvrqetag, cvrrmetag) share: their printers, the
// check that the arguments are ASCII, the first option pass over "?Hv" and
// the version line.
//
// `name` is the command's name as its messages print it; it must outlive the
// object (the commands pass their constant name).
// Ownership: the object owns one reference on each printer it makes and
// gives them back when it goes; while it lives, its standard-output printer
// is the default printer, and afterwards there is none.
// Thread safety: none; the commands are single-threaded (the default
// printer is a process global). One object per process at a time.
// Failure results: as each function says; every text goes to the default
// printer through dprintfx.
#pragma once

#include <functional>

#include "util/Printer.h"
#include "util/Ref.h"

class AdminCommandIo {
 public:
  // Makes a standard-output printer (named "stdout", made the default
  // printer) and a standard-error printer (named "stderr"), and with
  // with_discard also one on "/dev/null" (opened for appending), each with
  // the catalogue "corva.cat".
  AdminCommandIo(const char* name, bool with_discard);
  ~AdminCommandIo();
  AdminCommandIo(const AdminCommandIo&) = delete;
  AdminCommandIo& operator=(const AdminCommandIo&) = delete;

  // true when every argument is ASCII; otherwise prints "%1$s: 2512-297 The
  // arguments of this command contain characters not in the ASCII character
  // set. Exiting.\n" (set 16, number 90) and answers false (the command then
  // ends with 1).
  bool argumentsAreAscii(int argc, char** argv) const;

  // The first pass over "?Hv": -? calls usage, -H help, -v prints the
  // version line; each answers 0 (the command's exit code). -1 when none of
  // them was given: the second pass reads the rest.
  int firstPass(int argc, char** argv, const std::function<void()>& usage,
                const std::function<void()>& help) const;

  // "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n" (set 1, number 1): the name,
  // the release level, build identifier, build date and operating-system
  // level fixed at build time, and the protocol version.
  void printVersion() const;

 private:
  const char* name_;
  Ref<Printer> discard_;
  Ref<Printer> out_;
  Ref<Printer> err_;
};
