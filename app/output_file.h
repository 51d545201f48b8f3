// Writing a whole text in one piece to an output file.
#ifndef TARVEX_APP_OUTPUT_FILE_H_
#define TARVEX_APP_OUTPUT_FILE_H_

#include <string>

// Creates the file at `path`, or empties it when it exists, writes `text`
// through a text-mode stream and closes the file. Returns true only when the
// file was opened and every byte was written and flushed by the close; false
// leaves the file missing or incomplete.
bool WriteTextFile(const std::string& path, const std::string& text);

#endif  // TARVEX_APP_OUTPUT_FILE_H_
