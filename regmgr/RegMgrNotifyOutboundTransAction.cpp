/*
 * Builds command 189 from region manager to master, without payload.
 */
#include "RegMgrNotifyOutboundTransAction.h"

#include "fwork/AllCommands.h"

RegMgrNotifyOutboundTransAction::RegMgrNotifyOutboundTransAction()
    : EmptyRecordOutboundTransaction(RegMgrNotifyCmd, CV_XactRegMgr, CV_XactMaster) {}
