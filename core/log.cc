/*
 * Builds the UTC time stamp from clock fields, each written by ToString without zero fill, and
 * writes messages to the console and then to an optional log stream.
 */
#include "core/log.h"

#include "core/helpers.h"
#include "core/platform_console.h"

std::string FormatTimeString(const SystemTime& time) {
  std::string text;
  text += ToString(time.month);
  text += "/";
  text += ToString(time.day);
  text += "/";
  text += ToString(time.year);
  text += " ";
  text += ToString(time.hour);
  text += ":";
  text += ToString(time.minute);
  text += ":";
  text += ToString(time.second);
  return text;
}

std::string GetTimeString() { return FormatTimeString(GetSystemTimeUtc()); }

void LogMessage(const std::string& text, std::ostream* log, bool withTime) {
  std::string prefix;
  // The stamp is built once, so the console and the log get the same time.
  if (withTime) prefix = GetTimeString() + "> ";
  ConsoleWrite(prefix + text);
  if (log != nullptr) {
    *log << prefix << text;
    log->flush();
  }
}
