// MachineGroupForward builds the body of a forward of machine data up the
// hierarchy (ForwardStartdInfoTransaction 228: a region manager to its
// resource manager, the resource manager to the central manager): for each
// machine group in name order, the group's name (a string) and the group
// object, whose member list holds the machines that have changed, then the
// string "END", all encoded once into a memory buffer under the forward's
// route flag.
//
// While an Encoding lives on a thread, that thread encodes for a forward:
// a machine takes part when its enableRoute says so (each daemon's machine
// class decides, see forwarding()), and then carries its name and its
// changed fields only, whose marks are cleared once written (CvMachine); the
// machine's record lock is held shared while its fields are written. The
// thread's peer machine is the forward's receiver meanwhile (so that
// version-dependent encodings follow its protocol), and the previous one
// again afterwards.
//
// Locks: buffer takes CvMachineGroupSync shared, then one group's lock
// shared, then each member's record lock shared; refreshAll takes
// CvMachineGroupSync and each group's lock exclusive. REQUIRES for both: none
// of these held by the caller. Failures are logged and answered false;
// nothing is half-written into bytes.
#pragma once

#include <string>

#include "util/String.h"

class CvStream;
class Machine;

class MachineGroupForward {
 public:
  class Encoding {
   public:
    explicit Encoding(Machine* receiver);
    ~Encoding();
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

   private:
    Machine* previous_;
    bool was_encoding_;
  };
  // Whether the calling thread encodes for a forward.
  static bool forwarding();

  // Encodes the groups into bytes: every group when region is null, else
  // only the groups of that region. receiver is the receiving daemon's
  // machine record, or null.
  static bool buffer(std::string& bytes, unsigned route_flag, Machine* receiver, const string* region);
  // Marks every machine of every group changed: a failed forward cleared
  // the marks of what it wrote, so the next try carries everything.
  static void refreshAll();
  // Sends the encoded bytes as the forward's one counted byte string and
  // ends the record; a failure is logged. Answers the transaction's status:
  // 1 sent, 0 failed.
  static int send(CvStream& stream, std::string& bytes);
};
