// QueryParms are the parameters of a query command: what to list (the
// QueryFlags word) and the filter lists that narrow it (users, hosts,
// groups, classes, jobs, steps, processes, reservations, blocks, midplanes,
// energy tags). Every query handler builds one empty (CMD_FROM_USER) and
// decodes the request into it.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

enum QueryFlags {
  QUERY_ALL = 1,
  QUERY_JOBID = 2,
  QUERY_STEPID = 4,
  QUERY_USER = 8,
  QUERY_GROUP = 16,
  QUERY_CLASS = 32,
  QUERY_HOST = 64,
  QUERY_PERF = 128,
  QUERY_STARTDATE = 256,
  QUERY_ENDDATE = 512,
  QUERY_PROCID = 1024,
  QUERY_RESERVATION_ID = 2048,
  QUERY_LOCAL = 4096,
  QUERY_RG_JOB = 8192,
  QUERY_RG_MIDPLANE = 16384,
  QUERY_RG_BLOCK = 32768,
  QUERY_TOP_DOG = 65536,
  QUERY_CLUSTER = 131072,
  QUERY_MEDIUM = 262144,
  QUERY_TOPOLOGY = 524288,
  QUERY_ENERGY = 1048576,
  QUERY_ETAGNAME = 2097152
};

constexpr CV_Specification CV_VarQueryParmsORIGIN = 37000;
constexpr CV_Specification CV_VarQueryParmsFlag = 37001;
constexpr CV_Specification CV_VarQueryParmsDataFilter = 37002;
constexpr CV_Specification CV_VarQueryParmsClassList = 37003;
constexpr CV_Specification CV_VarQueryParmsGroupList = 37004;
constexpr CV_Specification CV_VarQueryParmsHostList = 37005;
constexpr CV_Specification CV_VarQueryParmsJobList = 37006;
constexpr CV_Specification CV_VarQueryParmsStepList = 37007;
constexpr CV_Specification CV_VarQueryParmsUserList = 37008;
constexpr CV_Specification CV_VarQueryParmsOptions = 37009;
constexpr CV_Specification CV_VarQueryParmsEnumVector = 37010;
constexpr CV_Specification CV_VarQueryParmsProcList = 37011;
constexpr CV_Specification CV_VarQueryParmsReservationList = 37012;
constexpr CV_Specification CV_VarQueryParmsBlockList = 37013;
constexpr CV_Specification CV_VarQueryParmsMidplaneList = 37014;
constexpr CV_Specification CV_VarQueryParmsETagList = 37015;
constexpr CV_Specification CV_VarQueryParmsMAX = 37016;

class QueryParms : public CmdParms {
 public:
  explicit QueryParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return CV_QueryParmsType; }
  const char* type_name() const override { return "QueryParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // The list the handlers that keep the request hand out as theirs.
  Vector<int>& specificationVector() { return EnumVector; }

  int Flag = 0;  // QueryFlags bits
  int DataFilter = 0;
  Vector<string> ClassList{0, 5};
  Vector<string> GroupList{0, 5};
  Vector<string> HostList{0, 5};  // host or machine-group names
  Vector<string> JobList{0, 5};
  Vector<string> StepList{0, 5};
  Vector<string> UserList{0, 5};
  int Options = -1;
  Vector<int> EnumVector{0, 5};
  Vector<string> ProcList{0, 5};  // decimal process ids
  Vector<string> ReservationList{0, 5};
  Vector<string> BlockList{0, 5};
  Vector<string> MidplaneList{0, 5};
  Vector<string> ETagList{0, 5};
};
