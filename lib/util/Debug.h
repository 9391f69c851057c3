// Message and debug output through the process's default printer.
//
// dprintfx(flags, fmt, ...) writes when any category bit of `flags` is on in
// the default printer (D_ALWAYS and D_ERROR are always on). The catalogue form
// dprintfx(flags | D_CATALOG, set, number, default_text, ...) looks the text up
// in the message catalogue "corva.cat" and falls back to the default text.
// Without a default printer messages go to standard error (D_ALWAYS and
// D_ERROR only), so nothing that matters is lost at start-up.
// Thread-safe: every call formats into its own buffer and the printer
// serialises its writes.
#pragma once

#include <cstdarg>

#include "util/String.h"

using DebugFlags = unsigned long long;

// Category words used across the system.
constexpr DebugFlags D_ALWAYS = 0x1;             // always printed
constexpr DebugFlags D_ERROR = 0x2;              // always printed, errors
constexpr DebugFlags D_NOHEADER = 0x4;           // no time/pid prefix
constexpr DebugFlags D_NETWORK = 0x8;            // network and refusals
constexpr DebugFlags D_THREAD = 0x10;            // thread start and stop
constexpr DebugFlags D_LOCKING = 0x20;           // named lock traces
constexpr DebugFlags D_XDR = 0x40;               // record framing
constexpr DebugFlags D_CATALOG = 0x80;           // catalogue form (not a category)
constexpr DebugFlags D_STREAM = 0x100;
constexpr DebugFlags D_SPOOL = 0x200;
constexpr DebugFlags D_ROUTE = 0x400;            // object routing
constexpr DebugFlags D_PROCESS = 0x800;
constexpr DebugFlags D_CONFIG = 0x1000;
constexpr DebugFlags D_MACHINE = 0x10000;
// The configurator, its configuration segment and its exchange with the
// configuration servers.
constexpr DebugFlags D_CONFIGURATOR = 0x80000;
constexpr DebugFlags D_FULLDEBUG = 0x20000;      // detailed flow
constexpr DebugFlags D_TRANSACTION = 0x100000;   // transactions, step events
constexpr DebugFlags D_HIERARCHICAL = 0x200000;  // hierarchical messages and their payloads
constexpr DebugFlags D_DUMP = 0x400000;          // the step and reservation dump files (SIGHUP)
constexpr DebugFlags D_RESERVATION = 0x100000000ULL;
constexpr DebugFlags D_REFCOUNT = 0x200000000ULL;
constexpr DebugFlags D_FAIRSHARE = 0x2000000000ULL;
constexpr DebugFlags D_COMMAND_TRACE = 0x20000000000ULL;  // "@@@" traces
constexpr DebugFlags D_PARALLEL = 0x80000000000ULL;       // parallel launcher
constexpr DebugFlags D_LOCKLOG = 0x100000000000ULL;       // lock-log records

void dprintfx(DebugFlags flags, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dprintfx(DebugFlags flags, int set, int number, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void vdprintfx(DebugFlags flags, int set, int number, const char* fmt, va_list ap);

// Formats a (catalogued when D_CATALOG is in flags) message into a string
// without printing it.
string dprintfToBuf(DebugFlags flags, int set, int number, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A copy of the catalogue text of (set, number), or of default_text when the
// catalogue is missing or has no such message.
string catalog_text(int set, int number, const char* default_text);

// Nonzero when any of the category bits is on in the default printer.
int dprintf_flag_is_set(DebugFlags flags);

// The program's name as messages print it (set with set_dprintf_command).
const char* dprintf_command();
void set_dprintf_command(const char* name);

// Parses a debug-flag setting: blank-separated category names (D_LOCKING,
// D_XDR, ...) or numbers (decimal or 0x hex). Unknown names are ignored.
DebugFlags parse_debug_flags(const char* text);
