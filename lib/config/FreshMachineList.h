// FreshMachineList is a list of machine records read as records of their
// own: decoding its items makes a new CvMachine for every item, named by the
// item's key, and reads the item into it. No item is looked for in the
// process's machine registry, none is made there, and no machine the process
// knows is changed, whatever Locate value the sender put on the wire. It is
// how a program reads machines that another program describes (a status
// record, a group copied for a query answer), so that what it was told never
// overwrites its own configuration.
//
// Subclasses choose per decoding with makes_fresh(): when it answers false
// the items are read as ContextList<CvMachine> reads them (located and
// decoded in place). Only the full form is read this way.
//
// Items: every record read is appended; under UPDATE_ONLY each is read and
// dropped, since a new record matches nothing listed. A key that is no text
// naming a machine, a record of another type and a record cut short fail the
// decoding; the records appended before stay listed.
//
// Ownership: the list holds one reference on each record (the only one
// unless the caller takes more), so emptying or destroying it frees the
// records. Not thread-safe, like ContextList.
#pragma once

#include "config/CvMachine.h"
#include "sdo/ContextList.h"

class FreshMachineList : public ContextList<CvMachine> {
 public:
  FreshMachineList() = default;
  int decode(CV_Specification id, CvStream& s) override;

 protected:
  // Whether the items now read become new records (always, here).
  virtual bool makes_fresh() const { return true; }

 private:
  int decode_fresh_items(CvStream& s);
};
