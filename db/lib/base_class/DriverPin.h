// DriverPin keeps an ODBC driver mapped once it has been loaded. The driver
// manager unloads a driver when its last connection closes and loads it
// again at the next connect; a program that connects for each operation
// (the resource manager's tag operations, a command) would map and unmap
// the driver every time, and whatever the driver keeps for its whole life
// could no longer be told apart from a leak of this program's.
//
//   DriverPin pin;          // before the connect: the objects mapped now
//   ... connect ...
//   pin.keepNewObjects();   // after it: every object mapped since stays
//
// Objects that another thread loads meanwhile stay mapped too, which is
// harmless. Failures are ignored (an object that cannot be pinned is
// unloaded as before). keepNewObjects also reads away the calling thread's
// dl error, so a failed dl call of the connect leaves nothing allocated.
// Not thread-safe itself; one per connect.
#pragma once

#include <set>
#include <string>

class DriverPin {
 public:
  DriverPin();
  void keepNewObjects();

 private:
  std::set<std::string> before_;
};
