/*
 * Binds the ResumeClassCmd code to CtlParmsOrder, which handles parms.
 */
#include "ResumeClassCommand.h"

#include "fwork/AllCommands.h"

ResumeClassCommand::ResumeClassCommand(CtlParms* parms) : CtlParmsOrder(ResumeClassCmd, parms) {}
