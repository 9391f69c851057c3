/*
 * Adds one field, the checkpoint update, to the ReturnData reply: encode, do_insert and fetch
 * handle that field and leave the rest to the base class.
 */
#include "api/common/CkptReturnData.h"

#include "api/common/CommandRoute.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCkptReturnDataCkptUpdatData, "CV_VarCkptReturnDataCkptUpdatData"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CkptReturnData(nullptr, CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_CkptReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_CkptReturnDataType, "CkptReturnData"); }
} g_type_name;
}  // namespace

CkptReturnData::CkptReturnData(CkptUpdateData* update, ReturnCmdType origin) : ReturnData(origin) {
  // A null update leaves update_ empty, as in the objects that make creates; do_insert can set it
  // later.
  if (update) take_typed(update, update_, nullptr);
}

CkptReturnData::~CkptReturnData() {
  update_.reset(nullptr);
}

int CkptReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_context(s, CV_VarCkptReturnDataCkptUpdatData, update_.get());
}

int CkptReturnData::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarCkptReturnDataCkptUpdatData) return take_typed(v, update_, nullptr);
  return ReturnData::do_insert(id, v);
}

Element* CkptReturnData::fetch(CV_Specification id) {
  // This is the held object itself, not a copy, and null when there is no update; the reply keeps
  // its reference.
  if (id == CV_VarCkptReturnDataCkptUpdatData) return update_.get();
  return ReturnData::fetch(id);
}
