#include "app/version.h"

// Defined in this order in one file, so ProgramVersionString is built after
// the three strings it is made of.
const std::string ProgramVersion = "0.18";
const std::string ProgramRevision = "227";
const std::string ProgramBuildDate = "2011/11/09 01:15:13";
const std::string ProgramVersionString = "Version " + ProgramVersion +
                                         ", Revision " + ProgramRevision +
                                         ", Build date " + ProgramBuildDate;
