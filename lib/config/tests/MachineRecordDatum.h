// Test helper: a machine record as the execution daemon writes it into the
// datum of its report (20), in full or with only the fields changed since
// the change bits were last reset, and the machine-group instance in front
// of it (an object of a type the receiver does not make, holding `fields`
// figures). Shared by the unit tests here and the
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

inline bool put_machine_group_instance(CvStream& buf, int fields) {
  int code = 9999, end = CV_SpecificationEnd;
  bool ok = buf.route(code);
  for (int i = 0; i < fields && ok; ++i) {
    int id = CV_VarCpus;
    Element* v = Element::allocate_int(8);
    ok = buf.route(id) && buf.route(v);
    release_element(v);
  }
  return ok && buf.route(end);
}
