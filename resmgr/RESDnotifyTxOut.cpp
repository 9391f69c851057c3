/*
 * Supplies the command and its two daemon ends; the base class does the rest.
 */
#include "RESDnotifyTxOut.h"

#include "fwork/AllCommands.h"

RESDnotifyTxOut::RESDnotifyTxOut()
    : EmptyRecordOutboundTransaction(RESDnotifyCmd, CV_XactResd, CV_XactMaster) {}
