/*
 * Performs one try at fetching the raw configuration over an open stream: it ends the request,
 * checks who answers, then reads the acknowledgement, the count and the buffers in that order. Two
 * results come out of a try: status, where 0 marks it as failed, and ack_ with datum_list_, which
 * hold what was received. An answer can therefore end with status set and yet leave no buffers.
 */
#include "fwork/RawConfigOutboundConfiguratorTx.h"

#include <cstdlib>

#include "config/RawConfigBuffers.h"
#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "sdo/NetStream.h"

RawConfigOutboundConfiguratorTx::RawConfigOutboundConfiguratorTx(const std::vector<string>& servers)
    : CvConfigOutboundTx(RawCfgCmd, SockStream, servers) {}

RawConfigOutboundConfiguratorTx::~RawConfigOutboundConfiguratorTx() = default;

void RawConfigOutboundConfiguratorTx::do_command() {
  const char* fn = "virtual void RawConfigOutboundConfiguratorTx::do_command()";
  const char* server = serverName();
  // Reset for each try, so an earlier acknowledgement cannot outlive a later failure; a master's
  // own -1 reads the same as none received.
  ack_ = -1;
  int count = 0;
  // What an earlier try received is not this answer's.
  for (std::string& b : datum_list_) b.clear();

  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot send end of record to %s.\n", fn, server);
    return;
  }
  dprintfx(D_CONFIGURATOR_TRACE, "%s: ConfigStats transaction sent.\n", fn);

  // The stream turns from writing to reading here, so the request record must be ended before
  // this.
  stream->decode();
  // Only a master may answer: root or the product account, by a credential
  // that names this end of this connection.
  PeerIdentity answering;
  // Checked before the acknowledgement is read, so nothing from an unproven peer reaches ack_ or
  // the buffers.
  if (!readServerPreamble(*stream, answering) || !answering.authenticated ||
      (answering.uid != 0 && answering.user != PeerIdentity::productAccount())) {
    dprintfx(D_ALWAYS, "%s: The answer of %s is not that of a Corvane master daemon: %s.\n", fn, server,
             answering.authenticated ? "it runs as another user" : answering.reason.c_str());
    // The last stream step succeeded, so status must be cleared by hand for the try to count as
    // failed.
    status = 0;
    return;
  }
  int ack = -1;
  status = stream->route(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "%s Error receiving acknowledgement from %s.\n", fn, server);
    return;
  }
  ack_ = ack;
  dprintfx(D_CONFIGURATOR_TRACE, "%s: ConfigStats acknowledgement, %d, received.\n", fn, ack);
  if (ack == -1) {
    dprintfx(D_ALWAYS, "%s Corvane on %s is not configured to use a database.\n", fn, server);
    return;
  }
  if (ack == -2) {
    dprintfx(D_ALWAYS, "%s The master daemon on %s was unable to provide configuration statistics.\n", fn,
             server);
    status = 0;
    return;
  }
  // Any other nonzero value ends like -1: status stays set and the buffers stay empty.
  if (ack != 0) return;

  status = stream->route(count);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Error receiving buffer_count from %s.\n", fn, server);
    return;
  }
  dprintfx(D_CONFIGURATOR_TRACE, "%s Receiving count of raw buffers = %d from %s.\n", fn, count, server);
  const int expected = RawConfigBuffers::RAW_CONFIG_BUFFER_COUNT;
  // Compared before the resize and the loop, so a received count never decides how much is
  // allocated or read.
  if (count != expected) {
    dprintfx(D_ALWAYS, "%s: Received buffer cnt %d from %s, expected is %d %s.\n", fn, count, server,
             expected, "buffers");
    return;
  }
  if (static_cast<int>(datum_list_.size()) != count) datum_list_.resize(count);
  for (int i = 0; i < count; ++i) {
    datum d{nullptr, 0};
    status = stream->route(d);
    if (!status) {
      dprintfx(D_ALWAYS, "%s: Error receiving raw buffer from %s.\n", fn, server);
      // Half an answer is no answer: the decoding must fail on all of it.
      for (std::string& b : datum_list_) b.clear();
      return;
    }
    // The length comes from the datum, so zero bytes inside a buffer survive; the routed memory is
    // freed once copied.
    datum_list_[i].assign(d.dptr ? d.dptr : "", d.dsize);
    free(d.dptr);
    dprintfx(D_CONFIGURATOR_TRACE, "%s: Received raw buffer from %s.\n", fn, server);
  }
}
