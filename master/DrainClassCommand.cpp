/*
 * Supplies only the command code; CtlParmsOrder routes the parameters.
 */
#include "DrainClassCommand.h"

#include "fwork/AllCommands.h"

DrainClassCommand::DrainClassCommand(CtlParms* parms) : CtlParmsOrder(DrainClassCmd, parms) {}
