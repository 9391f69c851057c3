/*
 * Answers a request for the cluster's energy coefficients with a flag and, where there are any,
 * the coefficient set. do_command takes the flag from the configuration and has coefficientsOf
 * build a fresh set for each answer. status carries through the sends, so a failed one skips those
 * after it.
 */
#include "GetEnergyCoEfficientsCommand.h"

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "job/CvCoEfficients.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void GetEnergyCoEfficientsCommand::set_thread_control() {
  Thread::loseControl();
}

CvCoEfficients* GetEnergyCoEfficientsCommand::coefficientsOf(const CvCluster& cluster) {
  auto* set = new CvCoEfficients;
  for (const EnergyCoefficientRow& r : cluster.get_energy_coeffs()) {
    const double c[CvCoEfficients::kCoeffCount] = {r.factor_a, r.factor_b, r.factor_c,
                                                   r.factor_d, r.factor_e, r.factor_f};
    set->add(static_cast<int>(r.power_frequency), c);
  }
  return set;
}

void GetEnergyCoEfficientsCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrMachine* m = senderMachine();
  dprintfx(D_FULLDEBUG, "%s: Enter\n", fn);
  dprintfx(D_FULLDEBUG, "ResMgr: get coefficients for machine %s!\n", m->name());
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  stream->encode();
  CvCluster* cluster = CvConfig::this_cluster;
  // A missing cluster counts as disabled, so the enabled branch can use cluster without a further
  // check.
  int enabled = cluster && cluster->get_energy_aware_enabled() ? 1 : 0;
  if (!enabled) {
    dprintfx(D_FULLDEBUG, "%s: energy function is disabled\n", fn);
    status = stream->route(enabled);
  } else {
    status = stream->route(enabled);
    if (status && !cluster->get_energy_coeffs().empty()) {
      CvCoEfficients* set = coefficientsOf(*cluster);
      // The set starts at count 0; this reference keeps it alive through the dump and the send,
      // and rel_ref gives it up whether or not the send worked.
      set->get_ref(fn);
      if (dprintf_flag_is_set(D_FULLDEBUG)) {
        dprintfx(D_FULLDEBUG, "%s: energy function is enabled\n", fn);
        dprintfx(D_FULLDEBUG, "%s: dump the energy coeficients\n", fn);
        set->displayCoEfficients(1);
      }
      Element* e = set;
      status = stream->route(e);
      set->rel_ref(fn);
    }
  }
  if (status) status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "ENERGY:%s: Cannot send end of record for node %s.\n", fn, m->name());
  dprintfx(D_FULLDEBUG, "%s: Leave\n", fn);
}
