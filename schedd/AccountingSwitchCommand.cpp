/*
 * One command body serves several switches: the strings and the bit given to the constructor
 * decide what is logged and which flag changes. The value is decoded and its type checked before
 * any flag is touched. The reply follows the change, so a sender that reads 1 knows the flag is
 * already switched.
 */
#include "AccountingSwitchCommand.h"

#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

int AccountingSwitchCommand::commandFilter() {
  return admin_command_filter(peerIdentity(), name_);
}

void AccountingSwitchCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ %s\n", trace_);
  stream->decode();
  Element* value = nullptr;
  if (!Element::route_decode(*stream, value) || !value) {
    dprintfx(D_ALWAYS, "%s: Error routing control value for %s\n", __PRETTY_FUNCTION__, name_);
    status = 0;
    return;
  }
  // From here on value is not null, and both ways out release it.
  stream->skiprecord();
  int v = 0;
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (value->type() != CV_IntegerType || !value->to_int(v) || !d) {
    // Only an integer says on or off: anything else is refused, so that
    // the sender does not take its request for done.
    dprintfx(D_ALWAYS,
             "%s: The control value for %s is not an integer (type %d); accounting is not changed.\n",
             __PRETTY_FUNCTION__, name_, static_cast<int>(value->type()));
    send_ack(0);
    release_element(value);
    return;
  }
  if (v) {
    dprintfx(D_ALWAYS, "Request received to resume %s\n", what_);
    d->accountingFlags.fetch_or(bit_);
  } else {
    dprintfx(D_ALWAYS, "Request received to disable %s\n", what_);
    // Clearing keeps the other bits: with flags 3 and bit_ 2, 1 remains.
    d->accountingFlags.fetch_and(~bit_);
  }
  send_ack(1);
  release_element(value);
}
