/*
 * Sends registrations collected beforehand: the creator adds them and sets the action, then
 * do_command writes list, action and record end in that order. Each write's result lands in
 * status, and the first failure ends the try with the rest unwritten.
 */
#include "SchedulerRegistrationOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "thread/Thread.h"
#include "util/Debug.h"

SchedulerRegistrationOutboundTransaction::SchedulerRegistrationOutboundTransaction()
    : OutboundTransAction(SchedulerRegistrationCmd, SockStream) {
  sender = CV_XactResd;
  receiver = CV_XactSchedd;
  _scheduler_registrations.notOwner();
  _scheduler_registrations.donotLocate();
}

SchedulerRegistrationOutboundTransaction::~SchedulerRegistrationOutboundTransaction() {
  _scheduler_registrations.clearList();
}

void SchedulerRegistrationOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void SchedulerRegistrationOutboundTransaction::addSchedulerRegistration(SchedulerRegistration* reg) {
  // A null registration is skipped without a report, so count() does not grow for it.
  if (!reg) return;
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  _scheduler_registrations.insert_last(reg, c);
}

void SchedulerRegistrationOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  status = _scheduler_registrations.encodeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to send the list of SchedulerRegistration objects\n", fn);
    return;
  }
  // The receiver meets the action only after the whole list: a withdrawal goes out as the list,
  // then 2, then the record end.
  status = stream->route(_scheduler_registration_action);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to send _scheduler_registration_action\n", fn);
    return;
  }
  status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "%s: unable to send endofrecord\n", fn);
}
