// RawConfigOutboundConfiguratorTx (RawCfgCmd 79): a configurator asks a
// master's configuration service for the raw configuration. After the
// opening the request is the end of the record alone; the answer opens with
// the master's proof of who it is (readServerPreamble: root or the product
// account, by a credential naming this end of the connection; anything else
// fails the try, so the next server is asked), then an int
// acknowledgement (0 buffers follow; -1 the master's configuration does not
// come from the database; -2 the master cannot provide it), after 0 the int
// count of buffers (RAW_CONFIG_BUFFER_COUNT) and the buffers, each a datum.
//
// The buffers received are kept by the transaction (buffers()), which the
// caller reads once runOnServer has returned; a count other than 8 reads
// none. The transaction fails (and is retried as CvConfigOutboundTx says)
// when a stream step fails or the master answers -2; -1 and a wrong count
// end it as sent, with its buffers empty, so that the decoding that follows
// fails. Every failure is printed as it happens.
//
// Ownership and thread safety: CvConfigOutboundTx's.
#pragma once

#include <string>
#include <vector>

#include "fwork/CvConfigOutboundTx.h"

class RawConfigOutboundConfiguratorTx : public CvConfigOutboundTx {
 public:
  explicit RawConfigOutboundConfiguratorTx(const std::vector<string>& servers);
  ~RawConfigOutboundConfiguratorTx() override;

  void do_command() override;

  // The buffers of the last answer, in index order.
  std::vector<std::string>& buffers() { return datum_list_; }
  // The last acknowledgement (-1 before one was read).
  int acknowledgement() const { return ack_; }

 private:
  std::vector<std::string> datum_list_;
  int ack_ = -1;
};
