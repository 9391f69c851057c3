// The control command cvrctl: one keyword (start, stop, recycle, reconfig,
// version, ckconfig, rmshm, dumplogs, drain, resume, capture) for the local
// host, one named host (-h) or every machine of the cluster (-g).
//
//   cvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword> [<word>]
//
// The run: the arguments and the keyword are checked; the configuration is
// read (ControlCommand); the caller must be an administrator (except for
// start, which goes on: the remote start of another host runs there as
// whoever the remote shell makes it); the remote shell is the
// CV_RSH_COMMAND program (an existing file) or /usr/bin/rsh; a machine
// configured from a database or configuration servers stops, recycles,
// reconfigures and removes its shared configuration through the
// configurator; every other case goes host by host (CtlRun.h).
//
// Exit status: 0 when everything went through and after -?, -H and -v; 1
// after every error message, after an unknown option or a -h without its
// value (the short usage), and when any host failed.
// Not thread-safe: the process's one run.
#pragma once

int cvrctl_main(int argc, char** argv);
