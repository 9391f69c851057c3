// Test support: a job arrival's use of a stored energy policy tag, with the
// scheduling daemon's energy code in the calling process (for benchmarks and
// tests outside the daemon's folder). The probe holds one job with one step
// that asks for an energy saving of saving_req percent; readAndSelect reads
// the tag by name and uid in order of saving on a connection of its own and
// answers the frequency chosen for the step (KmEnergy::selectedFrequency),
// and the number of the tag's frequencies in size (-1 when no tag was read).
// Not thread-safe: one thread at a time.
#pragma once

#include "KmEnergy.h"
#include "KmJob.h"
#include "KmStep.h"
#include "job/CvEnergyTag.h"
#include "job/StepVars.h"
#include "util/Ref.h"

class EnergyTagProbe {
 public:
  EnergyTagProbe(const char* dsn, int cluster, int saving_req) {
    energy_.setDatabase(string(dsn), cluster);
    job_ = new KmJob;
    job_->get_ref("EnergyTagProbe");
    job_->id(string("probe.1"));
    step_ = new KmStep;
    step_->id(string("probe.1.0"));
    job_->addStep(step_);
    step_->getStepVars().energy_saving_req = saving_req;
  }
  ~EnergyTagProbe() { job_->rel_ref("EnergyTagProbe"); }
  EnergyTagProbe(const EnergyTagProbe&) = delete;
  EnergyTagProbe& operator=(const EnergyTagProbe&) = delete;

  int readAndSelect(const string& name, int uid, int& size) {
    Ref<CvEnergyTag> tag = energy_.readDBEnergyTag(name, uid, "energy_saving_pct");
    size = tag ? tag->size() : -1;
    return tag ? energy_.selectedFrequency(step_, tag.get()) : 0;
  }

 private:
  KmEnergy energy_;
  KmJob* job_ = nullptr;
  KmStep* step_ = nullptr;
};
