#include "JobStartInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"

void JobStartInboundTransaction::do_command() {
  // Sender the central manager (3), receiver this daemon (2).
  stream->routeFlag((stream->routeFlag() & 0x00ffffffu) | 0x32000000u);
  status = KmDaemon::theKmDaemon ? KmDaemon::theKmDaemon->jobStartCommand(*stream) : 0;
}
