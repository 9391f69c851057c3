/*
 * Fills a caller's object from one stream record, skipping what remains after a successful decode.
 */
#include "api/common/MigrateUpdateInboundTransaction.h"

#include "sdo/CvStream.h"

int MigrateUpdateInboundTransaction::receiveData(MigrateUpdateData* p) {
  if (!stream || !p) return -1;
  stream->decode();
  Element* e = p;
  if (!Element::route_decode(*stream, e)) return -1;
  stream->skiprecord();
  return 0;
}
