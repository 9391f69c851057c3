#include "InboundColTransAction.h"

#include <memory>

#include "config/CvMachine.h"
#include "sdo/CvStream.h"

int InboundColTransAction::receiveDatum(std::string& bytes) {
  stream->decode();
  char* buf = nullptr;
  int len = 0;
  status = stream->route_bytes(buf, len) && stream->skiprecord();
  std::unique_ptr<char[]> owned(buf);
  if (status && buf) bytes.assign(buf, static_cast<size_t>(len));
  return status;
}

bool InboundColTransAction::readMachineName(CvStream& data, string& name) {
  // An unnamed machine outside the registry: decoding names it when the
  // record carries a name.
  CvMachine scratch;
  if (!data.route(*static_cast<Element*>(&scratch))) return false;
  name = string(scratch.name());
  return true;
}

bool InboundColTransAction::refusesOtherMachine(const string& about, Machine* m) {
  if (about.empty() || Machine::nameCompare(about.c_str(), m->name()) == 0) return false;
  dprintfx(D_ALWAYS, "%s: refusing the machine record of %s from the execution daemon on %s.\n", dprintf_command(),
           about.c_str(), m->name());
  return true;
}
