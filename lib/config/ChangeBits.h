// ChangeBits is the change record of a routed object (machine, cluster,
// multicluster partner, adapter): one bit per field identifier between the
// class's ORIGIN and MAX identifiers. The bit of field specification s is
// s - specOrigin - 1; an identifier outside 0 <= bit < size() records nothing
// and reads as unset. A sender that ships only changed fields walks the set
// bits in ascending order (specification(bit) gives each field back).
// Thread-safe: every operation takes the bits' own lock, so threads that
// mark fields of one object at once (a connection recording a peer's
// protocol version while another decodes the same machine) lose no bit.
#pragma once

#include <mutex>
#include <vector>

#include "sdo/FieldIdentifiers.h"
#include "util/Debug.h"
#include "util/String.h"

class ChangeBits {
 public:
  // One bit for every identifier origin + 1 .. max - 1.
  ChangeBits(CV_Specification origin, CV_Specification max);
  ChangeBits(const ChangeBits& other);
  ChangeBits& operator=(const ChangeBits& other);

  // The bit number of s, or -1 when s is outside the range.
  int bit(CV_Specification s) const;
  // The field identifier of bit b (meaningful for 0 <= b < size()).
  CV_Specification specification(int b) const { return specOrigin + 1 + b; }
  int size() const { return _size; }

  void setChangeBit(CV_Specification s);
  void resetChangeBit(CV_Specification s);
  int isChangeBitSet(CV_Specification s) const;
  void setAllChangeBits();
  void resetAllChangeBits();
  // Nonzero when at least one bit is set.
  int anyChangeBitSet() const;
  // The identifiers of the set bits in ascending order.
  std::vector<CV_Specification> changedSpecifications() const;
  // The registered name of every set field, each followed by one blank.
  string& changedNames(string& out) const;
  // Logs changedNames followed by a newline under flags.
  void displayChangeBits(DebugFlags flags) const;

  CV_Specification specOrigin;
  CV_Specification specMax;

 private:
  mutable std::mutex _lock;
  std::vector<bool> _changebits;
  int _size;
};
