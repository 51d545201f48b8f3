// Writing a whole text in one piece to an output file.
#ifndef TARVEX_APP_OUTPUT_FILE_H_
#define TARVEX_APP_OUTPUT_FILE_H_

#include <string>
#include <string_view>
#include <vector>

// Creates the file at `path`, or empties it when it exists, writes `text`
// through a text-mode stream and closes the file. Returns true only when the
// file was opened and every byte was written and flushed by the close; false
// leaves the file missing or incomplete.
bool WriteTextFile(const std::string& path, const std::string& text);

// The same for a text given as pieces, written one after another in order:
// the file holds exactly what the pieces joined would hold.
bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces);

#endif  // TARVEX_APP_OUTPUT_FILE_H_
