// cvr_config is the framework's public configuration call: it works on the
// configuration database that the master configuration file names
// (CorvaDB, CvMasterConfig::path()), one operation per call:
//
//   mode 0  args: configuration files (null-ended). Creates the missing
//           tables and replaces the local cluster's configuration with the
//           stanzas of the files; the energy tables' rows are kept.
//   mode 1  args: "keyword=value" items; hosts: machine names, or "default"
//           (any case) for the default machine stanza. Sets the keywords in
//           each host's machine stanza (a missing one is added).
//   mode 2  args: keywords; hosts as mode 1. *results gets one text
//           "host:keyword=value" per host and keyword: the host's own value;
//           for a host whose stanza has none, "#<group>#<value>" with the
//           value of the machine group its machine_group keyword names, or
//           "#default#<value>" with the default machine stanza's, or "NULL".
//   mode 3  args: "stanza=label[:substanza]" then "keyword=value" items.
//   mode 4  args: "stanza[=label[:substanza]]". *results gets the stanzas
//           (the substanzas of a stanza follow it) as configuration-file
//           lines: "[<kind> <label>]" then "key = value" lines.
//   mode 5  args: "stanza=label[:substanza]": adds an empty stanza (a
//           substanza belongs to the stanza named before the ":").
//   mode 6  args: as mode 5: removes the stanza with its substanzas.
//   mode 7  args: one stanza file: adds its stanzas (none may exist yet).
//
// A stanza is the configuration's kind word ("machine", "class", "user",
// "group", "cluster", "adapter", "region", "machine_group") and its label.
// Every change is checked as the configuration parser reads it
// (CvConfigParser::check_stream: the calling process's own configuration,
// its machines and its cluster stanza are left as they are) and is
// committed whole or not at all.
//
// After a committed change (modes 1, 3, 5, 6, 7) the cluster is
// reconfigured unless no_reconfig (-N) is set: the configurator runs with
// "-u reconfig" on every host registered in the database for the local
// cluster, in their order (here when the host is this machine's name, else
// through the cluster's remote shell, CV_RSH_COMMAND of its global
// keywords, default /usr/bin/rsh), so that each master re-reads its
// configuration; the round is api/common/ConfiguratorRound.h, as
// "cvrctl -g reconfig" runs it. No host registered is no failure. Modes 0,
// 2 and 4 never reconfigure. The database connection is closed before the
// hosts are reached. A host that cannot be reached is told ("Unable to
// reach host") as the round goes; success is not (the operation's own
// message follows).
//
// Results: 0 success; -1 bad arguments (version other than
// CVR_CONFIG_VERSION, mode, missing list, a stanza or item that cannot be
// read, a stanza that does not exist or already exists) or an unreadable
// master file; -2 no connection to the database; -3 the configuration data
// has errors (nothing was changed); -4 a database read or write failed
// (nothing was changed); -10 the ODBC library cannot be opened; -11 the
// master file names no CorvaDB; -12 the change is stored (committed) but
// the reconfiguration did not go through everywhere: the registered hosts
// could not be read, the remote shell named does not exist, or a host's
// configurator could not be run or failed (the error says so and how to
// reconfigure again). On a nonzero result *error gets a CvError
// (the caller prints it with cv_error and so releases it) unless the result
// speaks for itself; *results is set only on success of modes 2 and 4: a
// malloc'd null-ended array of malloc'd texts the caller releases with
// cvr_config_free. The database password is never logged or put in an
// error.
//
// cvr_config_free releases such an array (any malloc'd null-ended array of
// malloc'd texts) and nulls the pointer; null is accepted.
//
// cvr_config_administrators: the administrators (CORVA_ADMIN) of the
// configuration in the database; 0, or a negative result as above.
//
// Thread safety: none; one call at a time per process (it uses the
// process's connection pool, DBConnectionPool::Instance()).
#pragma once

#include <string>
#include <vector>

class CvError;

constexpr int CVR_CONFIG_VERSION = 410;

int cvr_config(int version, int mode, char** args, char*** results, char** hosts, CvError** error,
               int no_reconfig);
void cvr_config_free(char*** results);
int cvr_config_administrators(std::vector<std::string>& names, CvError** error);
