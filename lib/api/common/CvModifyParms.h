// CvModifyParms are the parameters of a modify order (JobModifyCmd): a list
// of changes, each a type entry (a CV_modify_op in the low bits, with the
// flag bits below) paired with the new value at the same index of the data
// list (an integer, a 64-bit integer or a string), and the jobs and steps to
// change.
//
// Ownership: the data list owns its value elements. Reference counted as
// every Context. Not thread-safe. route/decode answer 0 for truncated or
// corrupt input (a data entry that is not a plain value, or type and data
// lists of different lengths, included).
#pragma once

#include "api/common/CmdParms.h"

enum CV_modify_op {
  UNUSED_EXECUTION_FACTOR = 0,
  CONSUMABLE_CPUS = 1,
  CONSUMABLE_MEMORY = 2,
  WCLIMIT_ADD_MIN = 3,
  JOB_CLASS = 4,
  ACCOUNT_NO = 5,
  STEP_PREEMPTABLE = 6,
  SYSPRIO = 7,
  RG_SIZE = 8,
  RG_SHAPE = 9,
  RG_CONNECTIVITY = 10,
  RG_BLOCK = 11,
  RG_ROTATE = 12,
  RG_REQUIREMENTS = 13,
  RG_NODE_CONFIGURATION = 14,
  RESOURCES = 15,
  NODE_RESOURCES = 16,
  CLUSTER_OPTION = 17,
  DSTG_RESOURCES = 18,
  RG_PARTITION_TYPE = 19,
  RG_USER_LIST = 20,
  STARTDATE = 21,
  WALL_CLOCK_LIMIT = 22,
  JOB_TRACE = 23,
  DYNAMIC_TRACE = 24,
  MAX_MODIFY_OP = 25
};

// Flag bits a type entry may carry besides its CV_modify_op.
constexpr int MODIFY_EXTEND_HARD_WCLIMIT = 0x10000;
constexpr int MODIFY_EXTEND_SOFT_WCLIMIT = 0x100000;
constexpr int MODIFY_CM_EXTERNAL_SCHEDULER = 0x1000;

constexpr CV_Specification CV_VarModifyParmsTypelist = 159001;
constexpr CV_Specification CV_VarModifyParmsDatalist = 159002;
constexpr CV_Specification CV_VarModifyParmsJoblist = 159003;
constexpr CV_Specification CV_VarModifyParmsSteplist = 159004;
constexpr CV_Specification CV_VarModifyParmsMessages = 159005;

class CvModifyParms : public CmdParms {
 public:
  explicit CvModifyParms(CmdType origin) : CmdParms(origin) {}
  ~CvModifyParms() override;

  CV_Type sub_type() const override { return CV_ModifyParmsType; }
  const char* type_name() const override { return "CvModifyParms"; }
  // Decoding also fails when the type and data lists differ in length.
  int route(CvStream& s) override;
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Appends one change; the parameters take over value.
  void addChange(int type, Element* value);
  // Frees every data entry and empties both change lists.
  void clearChanges();

  Vector<int> Typelist{0, 5};
  Vector<Element*> Datalist{0, 5};  // owned
  Vector<string> Joblist{0, 5};
  Vector<string> Steplist{0, 5};
  string Messages;
};
