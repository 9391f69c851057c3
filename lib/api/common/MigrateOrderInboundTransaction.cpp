#include "api/common/MigrateOrderInboundTransaction.h"

#include "sdo/CvStream.h"

int MigrateOrderInboundTransaction::receiveData(MigrateParms* p) {
  if (!stream || !p) return -1;
  stream->decode();
  Element* e = p;
  if (!Element::route_decode(*stream, e)) return -1;
  stream->skiprecord();
  p->jobManagerHost = machine ? machine->name() : "";
  return 0;
}
