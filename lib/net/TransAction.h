// TransAction is the base of every exchange between programs: one
// transaction object, reference counted (get_ref/rel_ref under its lock; the
// object is deleted when the count drops to 0; below 0 aborts), with a status
// that stays nonzero while it succeeds. reExecute() runs do_command once and
// answers nonzero when the transaction is finished; a transaction that wants
// another pass calls rerun() from do_command.
// No exception leaves do_command: reExecute catches one, logs it and fails
// the transaction.
#pragma once

#include <atomic>

#include "net/Machine.h"
#include "thread/Semaphore.h"

class Element;

class TransAction {
 public:
  TransAction();
  virtual ~TransAction();
  TransAction(const TransAction&) = delete;
  TransAction& operator=(const TransAction&) = delete;

  virtual int enableRoute(Element*) { return 1; }
  virtual int remoteVersion() { return CV_PROTOCOL_VERSION; }
  virtual void set_thread_control();
  virtual void* specificationVector() { return nullptr; }
  virtual int get_ref(const char* label);
  virtual int rel_ref(const char* label);
  virtual int display_ref() { return ref_count_; }
  virtual unsigned int routeFlag() { return 0; }
  virtual void do_command() = 0;
  virtual void log_trans_start() {}
  virtual void log_trans_end() {}

  int reExecute();
  int getStatus() const { return status; }
  void setStatus(int s) { status = s; }

 protected:
  void rerun() { again_ = 1; }

  std::atomic<int> ref_count_{0};
  int again_ = 0;  // another pass of do_command is wanted
  int passes_ = 0;
  int status = 1;
};
