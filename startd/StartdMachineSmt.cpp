// The SMT state of the execution daemon's machine: the state found at boot
// and the switches a job step asks for.
#include "StartdLinuxPCoreManager.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "util/Debug.h"
#include "util/Ref.h"

StartdLinuxPCoreManager* StartdMachine::smtManager() {
  return dynamic_cast<StartdLinuxPCoreManager*>(pcoreManager());
}

int StartdMachine::buildSmtOrigState(SmtStateType* state) {
  StartdLinuxPCoreManager* mgr = smtManager();
  if (state) *state = mgr ? mgr->findSmtState() : SMT_NOT_SUPPORT;
  return 0;
}

int StartdMachine::disableSMT() {
  const char* fn = __PRETTY_FUNCTION__;
  Ref<StartdLinuxPCoreManager> mgr;
  int before = SMT_NOT_SUPPORT;
  {
    MachineLockGuard hold(*this, fn);
    if (StartdLinuxPCoreManager* own = smtManager()) mgr = Ref<StartdLinuxPCoreManager>(own, fn);
    before = get_smt_state();
  }
  if (!mgr) {
    dprintfx(D_ALWAYS, "%s: Failed to disable SMT.\n", fn);
    return -1;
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
  Ref<StartdLinuxPCoreManager> mgr;
  int before = SMT_NOT_SUPPORT;
  {
    MachineLockGuard hold(*this, fn);
    if (StartdLinuxPCoreManager* own = smtManager()) mgr = Ref<StartdLinuxPCoreManager>(own, fn);
    before = get_smt_state();
  }
  if (!mgr) {
    dprintfx(D_ALWAYS, "%s: Failed to enable SMT.\n", fn);
    return -1;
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
