/*
 * The stream is switched to decoding first, and the machine name is set only after a complete
 * read.
 */
#include "api/common/CkptOrderInboundTransaction.h"

#include "sdo/CvStream.h"

int CkptOrderInboundTransaction::receiveData(CkptParms* p) {
  if (!stream || !p) return -1;
  stream->decode();
  Element* e = p;
  if (!Element::route_decode(*stream, e)) return -1;
  stream->skiprecord();
  p->requestingMachine = machine ? machine->name() : "";
  return 0;
}
