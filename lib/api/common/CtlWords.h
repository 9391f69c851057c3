// The words the control command (cvrctl) and the configuration call
// (cvr_config) hand to the programs they start on the cluster's hosts, in
// the forms that keep outside input from changing what they do.
//
// shell_word(w): w as one word for the shell that the remote shell's far
// side hands its command to: w itself when it holds only letters, digits
// and "_./=@%+:,-" (and is not empty), else w in single quotes, each ' as
// '\''.
// lang_value(v): the LANG value passed on: v when it is not empty and holds
// only letters, digits and "_.@-", else "C" (also for null).
// remote_command(rsh, host, words, with_n): the argument vector of a remote
// run: rsh, host, "-n" (when with_n), then every word through shell_word.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

std::string shell_word(const std::string& w);
std::string lang_value(const char* v);
std::vector<std::string> remote_command(const std::string& rsh, const std::string& host,
                                        const std::vector<std::string>& words, bool with_n);
