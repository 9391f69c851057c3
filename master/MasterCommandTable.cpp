// The master's command table: one line per transaction number it serves, in
// number order. A number without a line here is not served: the listen loop
// logs it as an unknown transaction and ends the connection.
#include "CMnotifyCommandIn.h"
#include "ControlCommand.h"
#include "CvConfigStatsInboundTx.h"
#include "DeregisterHostCommandIn.h"
#include "InboundRawConfiguratorTransAction.h"
#include "Master.h"
#include "RESDnotifyCommandIn.h"
#include "RegMgrnotifyCommandIn.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalMessageIn.h"

void Master::registerCommands() {
  commandTable->initCmd(ConfigStatsCmd, "ConfigStatsCmd", CommandDriver<CvConfigStatsInboundTx>::run);
  commandTable->initCmd(CMnotifyCmd, "CMnotify", CommandDriver<CMnotifyCommandIn>::run);
  commandTable->initCmd(ControlCmd, "Control", CommandDriver<ControlCommand>::run);
  commandTable->initCmd(RawCfgCmd, "RawCfgCmd", CommandDriver<InboundRawConfiguratorTransAction>::run);
  commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailure",
                        CommandDriver<HierarchicalFailureIn>::run);
  commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessage",
                        CommandDriver<HierarchicalMessageIn>::run);
  commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotify", CommandDriver<RegMgrnotifyCommandIn>::run);
  commandTable->initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<RESDnotifyCommandIn>::run);
  commandTable->initCmd(DeregisterHostCmd, "DeregisterHostCmd", CommandDriver<DeregisterHostCommandIn>::run);
}
