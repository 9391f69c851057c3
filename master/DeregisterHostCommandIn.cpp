/*
 * Takes the sender's machine out of this process's registered hosts and then, with a database
 * configuration, out of the database. The host's name comes from the transaction's machine, since
 * the request carries none.
 */
#include "DeregisterHostCommandIn.h"

#include "ConfigService.h"
#include "config/RegisteredHosts.h"
#include "dbconfig/CvConfigDB.h"
#include "thread/Thread.h"
#include "util/Debug.h"

int DeregisterHostCommandIn::commandFilter() {
  return ConfigService::refusePeer(peerIdentity(), "DeregisterHostCmd");
}

void DeregisterHostCommandIn::do_command() {
  const char* peer_name = machine ? machine->name() : "an unknown machine";
  dprintfx(D_COMMAND_TRACE, "@@@ DeregisterHostCmd from %s\n", peer_name);
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  RegisteredHosts::process().deregisterHost(peer_name);
  ConfigService* svc = ConfigService::serving();
  ConfigSource* src = svc ? svc->source() : nullptr;
  // The database is left alone when the machine is unknown, as peer_name is then only a text for
  // messages.
  if (!machine || !src || !src->fromDatabase()) return;
  // A slow database must not hold up the threads that wait for the control.
  Thread::BlockingSection writing;
  // A failure here leaves status as the reading of the record set it.
  if (CvConfigDB::deregisterHost(peer_name) != 0)
    dprintfx(D_ALWAYS, "%s: Unable to remove %s from the registered hosts of the configuration database.\n",
             __PRETTY_FUNCTION__, peer_name);
}
