// RawConfigExchange: the configurator's side of the raw configuration. It
// fetches the raw configuration from the configuration service of a master
// on a configuration server (RawCfgCmd 79) and decodes it into this
// process's configuration tables, writes the raw buffers of this process's
// configuration to a parent process, and deregisters this host at a
// configuration server (DeregisterHostCmd 224).
//
// The buffers are RawConfigBuffers' eight, in index order.
//
// Failures: the calls that throw, throw a CvError* (the caller deletes it)
// with the message the configurator prints; the messages of single steps
// (a server that cannot be reached, an acknowledgement of -1, a buffer that
// does not decode) are printed as they happen.
// Thread safety: none; the configurator is single-threaded. A queued
// transaction runs to its end before these calls go on.
#pragma once

#include <string>
#include <vector>

#include "util/String.h"

class CvMasterConfig;
class CvStream;

class RawConfigExchange {
 public:
  RawConfigExchange() = delete;

  // Fetches the eight buffers from the first configuration server of
  // master.config_servers() whose master answers, and decodes them into the
  // process's configuration (the tables are reset first). 79 goes to the
  // configuration-service port of the cluster this process holds, 9601 when
  // it holds none (as before its first fetch). A server that holds a try
  // past the bound costs only that try. s_option is the
  // configurator's "-s" (retry limit 5). Answers 0; throws when no server
  // could be used or the buffers do not decode.
  static int getRawConfigFromServer(const CvMasterConfig& master, bool s_option);

  // The eight raw buffers of this process's configuration (RawConfigBuffers
  // with both configuration-string containers). Throws when a container
  // cannot be routed. REQUIRES what RawConfigBuffers::build requires.
  static std::vector<std::string> prepareRawConfigBuffers();

  // Writes the count of buffers and the buffers on out (an encoding record
  // stream), as a configurator run with "-r" hands them to its parent.
  // Throws when the count or a buffer cannot be written.
  static void sendRawConfigBuffs(CvStream& out, const std::vector<std::string>& buffers);

  // Sends 224 to the first configuration server of master.config_servers()
  // that can be reached. Answers 0 when it was sent, -1 when no server was.
  // The caller traces the send and its result.
  static int deregisterAtServer(const CvMasterConfig& master);
};
