/*
 * Hands the command code and the parameters on to CtlParmsOrder.
 */
#include "AcctEventCommand.h"

#include "fwork/AllCommands.h"

AcctEventCommand::AcctEventCommand(CtlParms* parms) : CtlParmsOrder(AcctEventCmd, parms) {}
