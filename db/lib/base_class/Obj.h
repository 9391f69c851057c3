// Obj is the root of the database row classes. _copyCount counts the rows
// the database has copied into the object (one per successful fetch).
// Not thread-safe: a row object belongs to the thread that uses it.
#pragma once

class Obj {
 public:
  Obj() = default;
  virtual ~Obj();

  unsigned int _copyCount = 0;
};
