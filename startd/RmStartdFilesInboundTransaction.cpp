/*
 * Deletes a step's status files once its id was read and admitStepOrder, which needs that id, let
 * the order through.
 */
#include "RmStartdFilesInboundTransaction.h"

#include "Startd.h"

void RmStartdFilesInboundTransaction::do_command() {
  if (!readStepId(step_id, "REMOVE_FILES: Cannot read step id\n") ||
      !admitStepOrder("RmStartdFilesTx", step_id))
    return;
  Startd::theStartd->delete_status_files(step_id);
}
