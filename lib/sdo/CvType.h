// CV_Type: the object type codes of the framework's model, as they travel
// on the wire ahead of every element. type_to_string names a code ("Unknown"
// for codes without a name).
#pragma once

enum CV_Type : int {
  CV_NoElement = -1,  // on the wire: no element follows
  CV_ClassType = 2,
  CV_ClusterType = 3,
  CV_GroupType = 5,
  CV_MachineType = 6,
  CV_UserType = 9,
  CV_CancelParmsType = 15,
  CV_ContextType = 17,
  CV_CredentialType = 18,
  CV_DispatchUsageType = 19,
  CV_HoldParmsType = 28,
  CV_IntegerType = 29,
  CV_JobType = 30,
  CV_LimitType = 31,
  CV_NodeType = 36,
  CV_PrioParmsType = 42,
  CV_QueryParmsType = 43,
  CV_StepType = 50,
  CV_StepVarsType = 52,
  CV_EnvRefType = 53,
  CV_StringType = 55,
  CV_TaskType = 56,
  CV_SwitchAdapterType = 67,
  CV_StripedAdapterType = 70,
  CV_KmClusterAttributeType = 76,
  CV_CkptParmsType = 83,
  CV_CkptUpdateType = 84,
  CV_ModifyParmsType = 86,
  CV_DappleAdapterType = 94,
  CV_AggregateAdapterType = 95,
  CV_ReservationType = 100,
  CV_MClusterType = 117,
  CV_UserSpecifiedStepDataType = 122,
  CV_CpuManagerType = 123,
  CV_McmType = 125,
  CV_InfiniBandAdapterType = 144,
  CV_InfiniBandAdapterPortType = 145,
  CV_MoveSpoolReturnDataType = 147,
  CV_JobStartOrderType = 149,
  CV_HierMasterPortType = 151,
  CV_PCoreManagerType = 153,
  CV_CvPCoreType = 154,
  CV_MachineGroupType = 176,
  CV_SchedulerRegistrationType = 186,
  // Plain value elements of the framework's own encoding, on codes no
  // model class uses.
  CV_DottedDecimalType = 199,
  CV_NullType = 200,
  CV_DefaultType = 201,
  CV_FloatType = 202,
  CV_ArrayType = 207,
  CV_Integer64Type = 208,
  CV_HFIAdapterType = 210,
  CV_MigrateParmsType = 215,
  CV_MigrateUpdateType = 216,
  CV_MaxType = 220,
};

const char* type_to_string(int type);
// Model code registers the names of the types it adds.
void register_type_name(int type, const char* name);
