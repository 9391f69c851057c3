// The texts of a program's version line ("-v"), fixed when the programs are
// built: the release level, the build identifier, the build date and the
// operating system of the build. The master, cvrqueue and cvspawn print
// them, with their own name and the protocol version, through the catalogue
// message (1, 1) "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n"; the other
// programs still carry texts of their own.
#pragma once

namespace release_info {
constexpr const char* kRelease = "1.0.0.0";
constexpr const char* kBuildId = "cvr100";
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildOs = "Linux x86_64";
}  // namespace release_info
