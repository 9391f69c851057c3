// MachineAttrSet<Attribute> is the machine side of a step or a node: the
// set of machines (CvMachine) each paired with an attribute (a step's Status,
// a node's NodeMachineUsage), keyed by machine name and compared as machine
// names, and beside it the machine list in the order the machines were
// added. It holds one reference on each machine and each attribute, and
// drops them when it is emptied or destroyed.
//
// Wire: the set travels as one attributed set (full form; routeFastPath for
// peers from CV_VERSION_STATUS_FAST_PATH on). The receiver rebuilds the
// machine list in the set's order.
// Instantiated for Status and NodeMachineUsage.
// Not thread-safe: the step's owner guards it.
#pragma once

#include "sdo/FieldIdentifiers.h"
#include "util/UiList.h"

class CvMachine;
class CvStream;

template <class Attribute>
class MachineAttrSet {
 public:
  typedef UiLink<CvMachine>* cursor_t;

  MachineAttrSet();
  ~MachineAttrSet();
  MachineAttrSet(const MachineAttrSet&) = delete;
  MachineAttrSet& operator=(const MachineAttrSet&) = delete;

  int count() const;
  // Adds m at the end of the set and of the list, paired with a new
  // attribute that holds a copy of a's values (the defaults when a is null);
  // a stays the caller's. 0 when a machine of that name is present.
  int add(CvMachine& m, Attribute* a = nullptr);
  // The attribute of the named machine, or null (the set keeps its
  // reference).
  Attribute* attribute(const char* machine_name);
  // The attribute of the machine at a cursor of the machine list, or null
  // when the cursor, its machine or the pairing is missing.
  Attribute* attributeAt(cursor_t& c);
  // Puts to in the place of the machine named from, in the set and in the
  // list, paired with from's attribute (the same object, so that pointers to
  // it stay good). 0, with nothing changed, when from is not in the set or a
  // machine named as to already is.
  int replace(const char* from, CvMachine& to);
  // Walks the machine list.
  CvMachine* first(cursor_t& c);
  CvMachine* next(cursor_t& c);
  void clear();

  // Writes id and the set; decode_set reads the set that follows the id.
  int encode(CvStream& s, CV_Specification id, const char* function);
  int decode_set(CvStream& s);
  int routeFastPath(CvStream& s);

 private:
  struct Impl;
  Impl* impl_;
};
