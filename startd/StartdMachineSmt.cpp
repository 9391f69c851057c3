// The SMT state of the execution daemon's machine: the state found at boot
// and the switches a job step asks for.
#include "StartdLinuxPCoreManager.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "util/Debug.h"

namespace {
// The switch of a machine whose core manager is not the daemon's own
// (made before the daemon installed its classes): the routines keep no
// state of their own that matters to detection.
StartdLinuxPCoreManager& fallback_manager() {
  static StartdLinuxPCoreManager manager;
  return manager;
}
}  // namespace

StartdLinuxPCoreManager* StartdMachine::smtManager() {
  auto* m = dynamic_cast<StartdLinuxPCoreManager*>(pcoreManager());
  return m ? m : &fallback_manager();
}

int StartdMachine::buildSmtOrigState(SmtStateType* state) {
  if (state) *state = smtManager()->findSmtState();
  return 0;
}

int StartdMachine::disableSMT() {
  const char* fn = __PRETTY_FUNCTION__;
  StartdLinuxPCoreManager* mgr = nullptr;
  int before = SMT_NOT_SUPPORT;
  {
    MachineLockGuard hold(*this, fn);
    mgr = smtManager();
    before = get_smt_state();
  }
  if (mgr->disableSMT() == 1) {
    {
      MachineLockGuard hold(*this, fn);
      if (get_smt_state() != SMT_DISABLED) set_smt_state(SMT_DISABLED);
    }
    dprintfx(D_FULLDEBUG, "%s: Disable SMT successfully.\n", fn);
    return 0;
  }
  dprintfx(D_ALWAYS, "%s: Failed to disable SMT.\n", fn);
  if (before == SMT_ENABLED || before == SMT_SMT2) {
    dprintfx(D_ALWAYS, "%s: Try restoring the SMT state to %s after above failure.\n", fn,
             enum_to_string(SMT_ENABLED));
    mgr->enableSMT(SMT_ENABLED);
  }
  return -1;
}

int StartdMachine::enableSMT(SmtStateType state) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdLinuxPCoreManager* mgr = nullptr;
  int before = SMT_NOT_SUPPORT;
  {
    MachineLockGuard hold(*this, fn);
    mgr = smtManager();
    before = get_smt_state();
  }
  if (mgr->enableSMT(state) == 1) {
    {
      MachineLockGuard hold(*this, fn);
      if (get_smt_state() != state) set_smt_state(state);
    }
    dprintfx(D_FULLDEBUG, "%s: Enable SMT successfully.\n", fn);
    return 0;
  }
  dprintfx(D_ALWAYS, "%s: Failed to enable SMT.\n", fn);
  if (before == SMT_DISABLED) {
    dprintfx(D_ALWAYS, "%s: Try restoring the SMT state to %s after above failure.\n", fn,
             enum_to_string(SMT_DISABLED));
    mgr->disableSMT();
  }
  return -1;
}
