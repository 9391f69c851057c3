/*
 * Keeps one process-wide table from type codes to names, seeded with the framework's own and
 * extended through register_type_name. Lookups and registrations share one mutex.
 */
#include "sdo/CvType.h"

#include <mutex>
#include <unordered_map>

namespace {
struct Names {
  std::mutex lock;
  std::unordered_map<int, const char*> map{
      {CV_ClassType, "Class"},         {CV_ClusterType, "Cluster"},     {CV_GroupType, "Group"},
      {CV_MachineType, "Machine"},     {CV_UserType, "User"},           {CV_ContextType, "Context"},
      {CV_CredentialType, "Credential"}, {CV_IntegerType, "Integer"},   {CV_JobType, "Job"},
      {CV_LimitType, "Limit"},         {CV_NodeType, "Node"},           {CV_StepType, "Step"},
      {CV_StringType, "String"},       {CV_TaskType, "Task"},           {CV_ReservationType, "Reservation"},
      {CV_MClusterType, "MCluster"},   {CV_MachineGroupType, "MachineGroup"},
      {CV_NullType, "Null"},           {CV_DefaultType, "Default"},     {CV_FloatType, "Float"},
      {CV_ArrayType, "Array"},         {CV_Integer64Type, "Integer64"}, {CV_DottedDecimalType, "DottedDecimal"},
  };
};
// Built on first call, so a registration from another file's static initialiser finds the table
// ready.
Names& names() {
  static Names n;
  return n;
}
}  // namespace

const char* type_to_string(int type) {
  Names& n = names();
  std::lock_guard<std::mutex> g(n.lock);
  auto it = n.map.find(type);
  return it == n.map.end() ? "Unknown" : it->second;
}

void register_type_name(int type, const char* name) {
  Names& n = names();
  std::lock_guard<std::mutex> g(n.lock);
  // Only the pointer is stored, so name must stay valid as long as lookups may return it.
  // Registering a code again replaces its name.
  n.map[type] = name;
}
