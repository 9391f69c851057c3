// JobControlCommand is the cvjobctl program (the command line is
// JobControlArgs). It reads the cluster configuration (the master file
// named by CORVA_CONFIG, else /etc/Corva.cfg) for the daemons' ports, the
// central manager's host and the administrators, and sends the order:
//   cancel, hold          JobControlSigCmd 220 to the scheduling daemon, one
//                         connection per id (terminate type remove, user hold
//                         or system hold)
//   idle, resume          JobIdleCmd 205, JobControlResumeCmd 221 to the
//                         scheduling daemon, one per id
//   preempt               JobControlPreemptCmd 222 to the scheduling daemon,
//                         one per id (no preempting step)
//   release, prio, modify HoldCmd 40 (release), PrioCmd 38, JobModifyCmd 35
//                         to the central manager, one for all the ids; the
//                         manager orders the scheduling daemons
// The daemon learns who asks from the connection's credential. The user
// name the requests carry is that of the real uid, never one the user
// types; an administrator (CORVA_ADMIN) sends none, which makes the request
// an administrator's, and the daemon checks that the credential is one.
//
// Output: one line per answer on `out` ("<id>: <what happened>"). Answers 0
// when every id was acted on, 1 when the daemon refused one or could not be
// reached or the configuration could not be read (a line "cvjobctl: ..." on
// `err` for the latter), 2 for a usage error (the reason and the usage on
// `err`). Not thread-safe: it is the process's one run.
#pragma once

#include <cstdio>
#include <string>

#include "JobControlArgs.h"

int jobControlMain(int argc, char** argv, FILE* out, FILE* err);

// What an answer of the daemon to the order means, for the user; the second
// form is for the central manager's answers (a count of steps).
std::string answerText(JobOrder order, bool system_hold, int answer);
std::string managerAnswerText(JobOrder order, int answer);
// Whether the answer is a success.
bool answerAccepted(JobOrder order, int answer);
