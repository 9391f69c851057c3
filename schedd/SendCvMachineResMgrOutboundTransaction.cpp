#include "SendCvMachineResMgrOutboundTransaction.h"

SendCvMachineResMgrOutboundTransaction::SendCvMachineResMgrOutboundTransaction(CvMachine* machine)
    : CvMachineRecordOutboundTransaction(machine, CV_XactResd) {}

void SendCvMachineResMgrOutboundTransaction::do_command() {
  sendBuffer("SendCvMachine: Failed to send machine context to resouce manager.\n",
             "SendCvMachine: Failed to send endofrecord to resource manager.\n");
}
