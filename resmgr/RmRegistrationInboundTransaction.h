// RmRegistrationInboundTransaction (RmRegisterCmd 202): an administrator
// registers an external scheduler for the resource manager's events, or
// withdraws it. Request: the parameters (RmRegistrationParms, framed), then
// the registration in fast-path form. Answer, one int: 0 done; 1 the peer is
// not a known user here; 2 the user is not an administrator; 3 an unregister
// of an id that is not registered; -1 the request could not be read, its
// event target is not a configured machine, or the registration file could
// not be changed.
//
// Who asks is the connection's authenticated user, never the name the
// parameters carry; an administrator is a user named in CORVA_ADMIN. A done
// change is kept in the spool file "scheduler_registrations" and sent to the
// connected scheduling daemons (SchedulerRegistrationCmd 210).
#pragma once

#include "fwork/CvUserCommand.h"

class RmRegistrationInboundTransaction : public CvUserCommand {
 public:
  enum { DONE = 0, USER_NOT_VALID = 1, NOT_ADMINISTRATOR = 2, NOT_REGISTERED = 3, FAILED = -1 };

  void do_command() override;
};
