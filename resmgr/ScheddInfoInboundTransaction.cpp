#include "resmgr/ScheddInfoInboundTransaction.h"

#include <memory>
#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

void ScheddInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void ScheddInfoInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  stream->decode();
  char* buf = nullptr;
  int len = 0;
  status = stream->route_bytes(buf, len) && stream->skiprecord();
  std::unique_ptr<char[]> owned(buf);
  if (!status) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from schedd at %s\n", m->name());
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ ScheddInfo %s\n", m->name());
  CvStream data(new BufferFileDesc(std::string(buf, static_cast<size_t>(len))));
  data.decode();
  m->scheddInfo(data);
}
