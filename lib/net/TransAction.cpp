#include "net/TransAction.h"

#include <cstdlib>
#include <exception>

#include "thread/Thread.h"
#include "util/Debug.h"

TransAction::TransAction() = default;
TransAction::~TransAction() = default;

void TransAction::set_thread_control() { Thread::gainControl(); }

// The count is atomic: references are taken under plain mutexes (the
// machine queues'), which must not wait for the thread control.
int TransAction::get_ref(const char*) { return ++ref_count_; }

int TransAction::rel_ref(const char*) {
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  return n;
}

int TransAction::reExecute() {
  again_ = 0;
  // The first pass decides whether the transaction runs under the thread
  // control or concurrently with others.
  if (++passes_ == 1) set_thread_control();
  log_trans_start();
  try {
    do_command();
  } catch (const std::exception& e) {
    dprintfx(D_ALWAYS, "%s: transaction failed: %s\n", dprintf_command(), e.what());
    status = 0;
    again_ = 0;
  } catch (...) {
    dprintfx(D_ALWAYS, "%s: transaction failed with an unknown exception\n", dprintf_command());
    status = 0;
    again_ = 0;
  }
  log_trans_end();
  return again_ ? 0 : 1;
}
