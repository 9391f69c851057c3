#include "schedd/StatusUpdateInboundTransaction.h"

#include "thread/Thread.h"

ScheddStatusInboundTransaction::~ScheddStatusInboundTransaction() = default;
void ScheddStatusInboundTransaction::set_thread_control() { Thread::loseControl(); }
int ScheddStatusInboundTransaction::commandFilter() { return 1; }
void StatusUpdateInboundTransaction::do_command() {}
void HierarchicalStatusUpdateInboundTransaction::do_command() {}
