// The program's version strings, built before main runs.
#ifndef TARVEX_APP_VERSION_H_
#define TARVEX_APP_VERSION_H_

#include <string>

extern const std::string ProgramVersion;    // "0.18"
extern const std::string ProgramRevision;   // "227"
extern const std::string ProgramBuildDate;  // "2011/11/09 01:15:13"

// "Version " + ProgramVersion + ", Revision " + ProgramRevision +
// ", Build date " + ProgramBuildDate. Shown in the welcome banner and as the
// command line's version text.
extern const std::string ProgramVersionString;

#endif  // TARVEX_APP_VERSION_H_
