/*
 * Reads an order number, acts on the global fair-share table, and answers with one int. A restore
 * reads its table from the same record, so the rest of the record is skipped only after the order
 * has been handled. The acknowledgement comes last and therefore reports the outcome of the work.
 */
#include "FairShareOrderInboundTransaction.h"

#include <memory>

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kDoCommand[] = "virtual void FairShareOrderInboundTransaction::do_command()";
}

void FairShareOrderInboundTransaction::do_command() {
  stream->decode();
  status = stream->route(fair_share_order);
  if (!status) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Cannot receive fair_share_order from the CM.\n", kDoCommand);
    stream->skiprecord();
    send_ack(-1);
    return;
  }
  const char* order_name = FairShare::orderName(fair_share_order);
  // Keeps a null out of the %s formats below; an unknown order is still acknowledged with 0.
  if (!order_name) order_name = "UNKNOWN";
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Received order %s from the CM.\n", kDoCommand, order_name);
  dprintfx(D_COMMAND_TRACE, "@@@ FairShareOrder %s\n", order_name);

  FairShareHashtable* global = SendFairShareDataOutboundTransaction::globalTable();
  int answer = 0;
  if (fair_share_order == FairShare::FAIR_SHARE_RESTORE) {
    if (!restore(global)) answer = -1;
  } else if (fair_share_order == FairShare::FAIR_SHARE_RESET) {
    if (global) global->clear_db(kDoCommand);
  }
  stream->skiprecord();
  // Replaces the status of the read, so after a failed restore the status tells only whether the
  // -1 was sent.
  status = send_ack(answer);
  if (!status)
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Error sending ack(%d) to central manager.\n", kDoCommand,
             answer);
}

// Reads the whole table into a temporary one before global is touched, so a transfer that breaks
// off halfway costs no existing data. With a null global the records are still read and the result
// is true. The temporary table is freed on return.
bool FairShareOrderInboundTransaction::restore(FairShareHashtable* global) {
  string name;
  int rc = FairShareHashtable::routeName(*stream, name, kDoCommand);
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Received restore_table name %s from the CM. rc = %d.\n", kDoCommand,
           name.c_str(), rc);
  // A name that could not be read does not stop the restore; the records
  // below must still read in full.
  std::unique_ptr<FairShareHashtable> received(new FairShareHashtable(name.c_str()));
  if (!received->routeRecords(*stream)) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Cannot receive the records of table %s from the CM.\n",
             kDoCommand, name.c_str());
    return false;
  }
  if (global) global->clear_db_and_add(received.get(), kDoCommand);
  return true;
}
