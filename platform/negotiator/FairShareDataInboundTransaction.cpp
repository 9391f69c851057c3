#include "FairShareDataInboundTransaction.h"

#include "util/Debug.h"

void FairShareDataInboundTransaction::do_command() {
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  dprintfx(D_FAIRSHARE, "FAIRSHARE: Fair share data refused: fair share scheduling is off.\n");
  status = send_ack(0);
}
