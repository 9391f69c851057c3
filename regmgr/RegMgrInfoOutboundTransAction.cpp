/*
 * Builds command 208 from region manager to resource manager, without payload.
 */
#include "RegMgrInfoOutboundTransAction.h"

#include "fwork/AllCommands.h"

RegMgrInfoOutboundTransAction::RegMgrInfoOutboundTransAction()
    : EmptyRecordOutboundTransaction(RegmgrInfoTransaction, CV_XactRegMgr, CV_XactResd) {}
