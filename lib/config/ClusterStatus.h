// ClusterStatus is the cluster-wide status that the resource manager sends
// with the cluster in its answer to the cluster query (18): counts of the
// scheduling and execution daemons, job steps and running tasks over the
// machines it knows, the machines that are not fully available, the names
// of the machine_list that it has never heard of, and the cluster's energy
// coefficients.
//
// CvCluster holds one (CvCluster::status(), made with the cluster) and
// routes it as the nested field CV_VarClusterStatus only when it answers the
// cluster query (CvCluster::route_with_status); every other full form of
// the cluster leaves it out. The resource manager fills it with
// ClusterConsolidation::consolidate_machine_info (what is counted is said
// there); every other program only reads what it decoded.
//
// Wire form (the full form of a Context): the six counts as integers, the
// unavailable machines as a machine list (machine records in their full
// form, sent with locate off), the absent names as a string list and the
// energy coefficients as one flat list of doubles, kEnergyRowWidth per row
// in the order of EnergyCoefficientRow. A decoding refuses a coefficient
// list whose length is not a multiple of kEnergyRowWidth or that holds
// anything but doubles, and a received machine list replaces the one held.
// The receiver reads every unavailable machine into a new record of its own
// (FreshMachineList), whatever the wire says: its machine registry is
// neither searched nor changed, also when the decoding fails. The query
// programming interface hands the unavailable machines out through the
// cluster's attributes (CVR_ClusterGetFirstUnavailableMachine ...).
//
// Ownership: reference counted (Context); the status holds one reference on
// each of its unavailable machines, the only one of a received record, so
// that clear() or the status's end frees them. Thread safety: none of its
// own; the resource manager fills it under the cluster's status lock held
// exclusive and routes it under that lock held shared
// (ClusterConsolidation::consolidate_machine_info, CvCluster::encodeField);
// a command reads it alone.
#pragma once

#include <vector>

#include "config/FreshMachineList.h"
#include "sdo/Context.h"
#include "sdo/ContextList.h"
#include "sdo/CvType.h"
#include "util/SimpleVector.h"
#include "util/String.h"

constexpr CV_Specification CV_VarClusterStatus = 17140;
constexpr CV_Specification CV_VarClusterStatusScheddTotal = 17141;
constexpr CV_Specification CV_VarClusterStatusScheddAvailable = 17142;
constexpr CV_Specification CV_VarClusterStatusJobStepsInQueue = 17143;
constexpr CV_Specification CV_VarClusterStatusStartdTotal = 17144;
constexpr CV_Specification CV_VarClusterStatusStartdAvailable = 17145;
constexpr CV_Specification CV_VarClusterStatusTasksRunning = 17146;
constexpr CV_Specification CV_VarClusterStatusUnavailableMachines = 17147;
constexpr CV_Specification CV_VarClusterStatusAbsentMachines = 17148;
constexpr CV_Specification CV_VarClusterStatusEnergyCoefficients = 17149;

// Type code of a cluster status on the wire.
constexpr int CV_ClusterStatusType = 224;

// One row of energy coefficients: the power at a CPU frequency (kHz) as a
// function of the run's figures, factors a to f.
struct EnergyCoefficientRow {
  double power_frequency = 0;
  double factor_a = 0, factor_b = 0, factor_c = 0, factor_d = 0, factor_e = 0, factor_f = 0;
};

class ClusterStatus : public Context {
 public:
  ClusterStatus();
  ~ClusterStatus() override;
  static Context* createNew() { return new ClusterStatus; }

  CV_Type sub_type() const override;
  const char* type_name() const override { return "ClusterStatus"; }
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Doubles per energy coefficient row on the wire.
  static constexpr int kEnergyRowWidth = 7;
  // The rows of a flat coefficient list; false (rows untouched) when its
  // length is not a multiple of kEnergyRowWidth.
  static bool rows_of(const std::vector<double>& flat, std::vector<EnergyCoefficientRow>& rows);
  static std::vector<double> flat_of(const std::vector<EnergyCoefficientRow>& rows);

  int schedd_total = 0;
  int schedd_available = 0;
  int job_steps_in_queue = 0;
  int startd_total = 0;
  int startd_available = 0;
  int tasks_running = 0;
  // Names of the machine_list never heard of, in machine_list order.
  Vector<string> absent_machines;
  // The cluster's energy coefficients (empty when it has none).
  std::vector<EnergyCoefficientRow> energy_coefficients;

  // The unavailable machines, in the order added, and a walk over them
  // (the query interface's GetFirst/GetNext attributes move it).
  ContextList<CvMachine>& unavailable_machines() { return unavailable_; }
  ContextList<CvMachine>::cursor_t& unavailable_walk() { return walk_; }
  // Takes one reference on m.
  void add_unavailable(CvMachine* m);
  // Empties the counts and the lists (references released).
  void clear() override;

 private:
  FreshMachineList unavailable_;
  ContextList<CvMachine>::cursor_t walk_ = nullptr;
};
