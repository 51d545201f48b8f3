// Messages on the console and in a log stream, behind a UTC time stamp.
#ifndef TARVEX_CORE_LOG_H_
#define TARVEX_CORE_LOG_H_

#include <ostream>
#include <string>

#include "core/platform_process.h"

// Writes `text` on the console, then appends it to `log` (when not null) and
// flushes the stream. With `withTime`, both get GetTimeString() + "> " in
// front of the text, read from the clock once. The text is written verbatim;
// the caller puts in its own line ends.
void LogMessage(const std::string& text, std::ostream* log, bool withTime);

// The current UTC time as month/day/year hour:minute:second without zero
// fill, for example "3/7/2011 9:5:2".
std::string GetTimeString();

// The same text for a given time.
std::string FormatTimeString(const SystemTime& time);

#endif  // TARVEX_CORE_LOG_H_
