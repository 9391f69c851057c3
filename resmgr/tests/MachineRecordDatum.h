// Test helper: a machine record as the execution daemon writes it into the
// datum of its report (20), in full or with only the fields changed since
// the change bits were last reset. Shared by the unit tests here and the
// system tests that play an execution daemon. Answers false when the stream
// failed; the caller owns the stream and the machine.
#pragma once

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"

inline bool put_machine_record(CvStream& buf, CvMachine& m, bool full) {
  if (full) {
    Element* e = &m;
    return buf.route(e);
  }
  int code = CV_MachineType, end = CV_SpecificationEnd;
  return buf.route(code) && m.encodeChangedFields(buf) && buf.route(end);
}
