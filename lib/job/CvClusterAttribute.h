// CvClusterAttribute is what one cluster of a scale-across step holds for
// the step: the machines that cluster gave, each with its Status. The
// scheduling daemon's cluster attribute derives from it and routes it.
//
// Reference counted under the Context reference lock; get_ref and rel_ref
// are traced ("+REF(CVCLUSTERATTRIBUTE)", "-REF(CVCLUSTERATTRIBUTE)") when
// both the reference-count category and 0x800000000 are on. The last rel_ref
// deletes the object; a count below 0 aborts the process. The machine set
// holds one reference on each machine and status. Not thread-safe beyond the
// count: the step that holds the attribute guards it.
#pragma once

#include "config/CvMachine.h"
#include "job/Status.h"
#include "sdo/AttributedSet.h"
#include "sdo/CvType.h"

class CvClusterAttribute : public Context {
 public:
  CvClusterAttribute() = default;
  // Destroys the machine set, then the Context part.
  ~CvClusterAttribute() override = default;
  static CvClusterAttribute* createNew() { return new CvClusterAttribute; }

  CV_Type sub_type() const override { return CV_KmClusterAttributeType; }
  const char* type_name() const override { return "CvClusterAttribute"; }
  using Context::type_name;

  int matches(Element*) { return 0; }
  int enableRoute() { return 1; }
  // A new integer element 0 (the caller releases it).
  Element* key() { return Element::allocate_int(0); }
  int get_ref(const char* label) override;
  int rel_ref(const char* label) override;

  AttributedSetX<CvMachine, Status>& machines() { return machines_; }

 private:
  AttributedSetX<CvMachine, Status> machines_;
};
