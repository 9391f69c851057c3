/*
 * Decodes one CvModifyParms from the stream and passes it to JobControl::modifySteps, which is
 * reached only after a complete decode.
 */
#include "JobModifyInboundTransaction.h"

#include "JobControl.h"
#include "KmDaemon.h"
#include "api/common/CvModifyParms.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr char kLabel[] = "JobModifyInboundTransaction::do_command";
}

void JobModifyInboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "MODIFY: Received Modify request from CM.\n");
  dprintfx(D_COMMAND_TRACE, "@@@ JobModify\n");
  Ref<CvModifyParms> parms(new CvModifyParms(CMD_FROM_USER), kLabel);
  Element* e = parms.get();
  stream->decode();
  if (!Element::route_decode(*stream, e)) {
    dprintfx(D_ALWAYS, "MODIFY: Cannot receive command parameters.\n");
    status = 0;
    return;
  }
  stream->skiprecord();
  // Set before the changes are made: status tells that the order was read, not what modifySteps
  // achieved with it.
  status = 1;
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->jobControl().modifySteps(*parms);
}
