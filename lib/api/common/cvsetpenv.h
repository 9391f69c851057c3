// cvsetpenv runs a program as a user with the user's login environment. It
// is what a child process calls last, after its own set-up, to become the
// job's user and replace itself with the program.
//
// The environment given (null: none) is passed on with USER, HOME and SHELL
// taken from the password database (SHELL "/bin/sh" when the entry has none);
// entries of those names already in it are replaced. The identity switch is
// finished here: a process that is root, or can become root again because
// its real or saved uid is root, takes the user's supplementary groups, then
// the user's gid, then the uid, each result checked; a switch that fails
// part-way is undone (the effective uid included) or, when it cannot be
// undone, ends the process. A process that already is the user (real,
// effective and saved uid) keeps the groups it has; any other identity is
// refused with EPERM. The working directory is not changed.
//
// argv[0] is the path of the program and is executed directly with execve,
// never through a shell; a caller that wants the user's login shell names
// the shell as argv[0]. Both modes the callers use get this treatment:
// CV_SETPENV_PROCESS (9) for prologs, epilogs, the master task and the user
// proxy, CV_SETPENV_TASK (41) for parallel tasks and sshd; any other mode is
// refused with EINVAL.
//
// Returns only on failure: -1 with errno set (EINVAL for a null user, null
// argv or argv[0], ENOENT for an unknown user, the failing call's errno
// otherwise), after writing one line "cvsetpenv: ..." that names the user and
// the error to standard error. Meant for a single-threaded child: the switch
// acts on the whole process.
#pragma once

constexpr int CV_SETPENV_PROCESS = 9;
constexpr int CV_SETPENV_TASK = 41;

int cvsetpenv(const char* user, int mode, char* const* env, char* const* argv);
