// StepReportsIn: the execution daemon's side of the starter's reports about
// its step, for an in-process test peer. StatusReportIn reads a status
// report (JobStatusCmd: the step id and the status) and hands its state and
// messages (one a line) to report(); TasksTerminatedReportIn reads the end
// of the user's tasks (UserTasksTerminatedTx: the step id) and calls
// terminated(). Each hands on what it read before it answers 1: the starter
// goes on (and may end) once it is answered, so a test that looks after the
// starter's end sees every report. Derived keeps what it saw under its own
// lock; status is 0 when the connection failed.
#pragma once

#include <string>

#include "fwork/InboundTransAction.h"
#include "job/Status.h"
#include "sdo/CvStream.h"

class StatusReportIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    string id;
    Status st;
    status = stream->route(id) && st.routeFastPath(*stream) && stream->skiprecord();
    if (!status) return;
    std::string text;
    for (int i = 0; i < st.messages().size(); ++i) text += std::string(st.messages()[i].c_str()) + "\n";
    report(st.state(), text);
    status = send_ack(1);
  }

 protected:
  virtual void report(int state, const std::string& messages) = 0;
};

class TasksTerminatedReportIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    string id;
    status = stream->route(id) && stream->skiprecord();
    if (!status) return;
    terminated();
    status = send_ack(1);
  }

 protected:
  virtual void terminated() = 0;
};
