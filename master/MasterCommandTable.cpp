// The master's command table: one line per transaction number it serves, in
// number order. A number without a line here is not served: the listen loop
// logs it as an unknown transaction and ends the connection.
#include "CMheartbeatCommandIn.h"
#include "CMnotifyCommandIn.h"
#include "CMrequestCommandIn.h"
#include "CMretiringCommandIn.h"
#include "CMtimeoutCommand.h"
#include "ControlCommand.h"
#include "CvConfigStatsInboundTx.h"
#include "DeregisterHostCommandIn.h"
#include "DisableSavelogCommandIn.h"
#include "GetScheddListInboundTransaction.h"
#include "InboundRawConfiguratorTransAction.h"
#include "Master.h"
#include "MasterProtocolResetCommand.h"
#include "RESDheartbeatCommandIn.h"
#include "RESDnotifyCommandIn.h"
#include "RESDrequestCommandIn.h"
#include "RESDretiringCommandIn.h"
#include "RESDtimeoutCommand.h"
#include "RegMgrheartbeatCommandIn.h"
#include "RegMgrnotifyCommandIn.h"
#include "RegMgrrequestCommandIn.h"
#include "RegMgrretiringCommandIn.h"
#include "RegMgrtimeoutCommand.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalMessageIn.h"

void Master::registerCommands() {
  commandTable->initCmd(ConfigStatsCmd, "ConfigStatsCmd", CommandDriver<CvConfigStatsInboundTx>::run);
  commandTable->initCmd(GetScheddListTx, "GetScheddListTx",
                        CommandDriver<GetScheddListInboundTransaction>::run);
  commandTable->initCmd(ProtocolResetCmd, "ProtocolReset", CommandDriver<MasterProtocolResetCommand>::run);
  commandTable->initCmd(CMtimeoutCmd, "CMtimeout", CommandDriver<CMtimeoutCommand>::run);
  commandTable->initCmd(CMnotifyCmd, "CMnotify", CommandDriver<CMnotifyCommandIn>::run);
  commandTable->initCmd(CMheartbeatCmd, "CMheartbeat", CommandDriver<CMheartbeatCommandIn>::run);
  commandTable->initCmd(CMrequestCmd, "CMrequest", CommandDriver<CMrequestCommandIn>::run);
  commandTable->initCmd(CMretiringCmd, "CMretiring", CommandDriver<CMretiringCommandIn>::run);
  commandTable->initCmd(ControlCmd, "Control", CommandDriver<master::ControlCommand>::run);
  commandTable->initCmd(RawCfgCmd, "RawCfgCmd", CommandDriver<InboundRawConfiguratorTransAction>::run);
  commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailure",
                        CommandDriver<HierarchicalFailureIn>::run);
  commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessage",
                        CommandDriver<HierarchicalMessageIn>::run);
  commandTable->initCmd(DisableSavelogCmd, "DisableSavelog", CommandDriver<DisableSavelogCommandIn>::run);
  commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotify", CommandDriver<RegMgrnotifyCommandIn>::run);
  commandTable->initCmd(RESDtimeoutCmd, "RESDtimeout", CommandDriver<RESDtimeoutCommand>::run);
  commandTable->initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<RESDnotifyCommandIn>::run);
  commandTable->initCmd(RESDheartbeatCmd, "RESDheartbeat", CommandDriver<RESDheartbeatCommandIn>::run);
  commandTable->initCmd(RESDrequestCmd, "RESDrequest", CommandDriver<RESDrequestCommandIn>::run);
  commandTable->initCmd(RESDretiringCmd, "RESDretiring", CommandDriver<RESDretiringCommandIn>::run);
  commandTable->initCmd(RegMgrTimeoutCmd, "RegMgrTimeout", CommandDriver<RegMgrtimeoutCommand>::run);
  commandTable->initCmd(RegMgrHeartbeatCmd, "RegMgrHeartbeat", CommandDriver<RegMgrheartbeatCommandIn>::run);
  commandTable->initCmd(RegMgrRequestCmd, "RegMgrRequest", CommandDriver<RegMgrrequestCommandIn>::run);
  commandTable->initCmd(RegMgrRetiringCmd, "RegMgrRetiring", CommandDriver<RegMgrretiringCommandIn>::run);
  commandTable->initCmd(DeregisterHostCmd, "DeregisterHostCmd", CommandDriver<DeregisterHostCommandIn>::run);
}
