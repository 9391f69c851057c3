/*
 * Reads the datum from the connection, then decodes it twice from memory: recordName looks at the
 * name alone, and apply merges the full record once that name is accepted. The static methods need
 * no connection, just the bytes and the target record.
 */
#include "SendAllAdaptersInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

void SendAllAdaptersInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool SendAllAdaptersInboundTransaction::recordName(const std::string& bytes, string& name) {
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  return readMachineName(data, name);
}

void SendAllAdaptersInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS, "SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
             m->name());
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ SendAllAdapters machine %s\n", m->name());
  status = apply(m, bytes);
}

int SendAllAdaptersInboundTransaction::apply(ResMgrMachine* m, const std::string& bytes) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ SendAllAdaptersLocalTransaction from %s\n", m->name());
  string about;
  // When the name cannot be read, the refusal test is skipped and the datum goes on to the full
  // decoding, whose result becomes the return value.
  if (recordName(bytes, about) && refusesOtherMachine(about, m)) return 0;
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  // A fresh stream starts again at the first byte, because recordName consumed its own.
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  int rc = data.route(*static_cast<Element*>(m));
  if (!rc)
    dprintfx(D_ALWAYS,
             "SendAllAdaptersInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
             m->name());
  g.release();
  ResMgrMachine::announceAdapters(m);
  return rc;
}
