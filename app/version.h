// The program's version strings: constants in the program's image, so that
// nothing is built or allocated for them before main runs.
#ifndef TARVEX_APP_VERSION_H_
#define TARVEX_APP_VERSION_H_

inline constexpr char ProgramVersion[] = "0.18";
inline constexpr char ProgramRevision[] = "227";
inline constexpr char ProgramBuildDate[] = "2011/11/09 01:15:13";

// "Version " + ProgramVersion + ", Revision " + ProgramRevision +
// ", Build date " + ProgramBuildDate, spelled out whole (version.cc checks
// that it is that). Shown in the welcome banner and as the command line's
// version text.
inline constexpr char ProgramVersionString[] =
    "Version 0.18, Revision 227, Build date 2011/11/09 01:15:13";

#endif  // TARVEX_APP_VERSION_H_
