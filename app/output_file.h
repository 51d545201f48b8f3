// Writing an output file whole: the text goes to a new file beside the
// target, which replaces the target only once it is complete.
#ifndef TARVEX_APP_OUTPUT_FILE_H_
#define TARVEX_APP_OUTPUT_FILE_H_

#include <string>
#include <string_view>
#include <vector>

// Writes `text` as the whole content of the file at `path`.
//
// A regular file, or a path that names nothing yet, is replaced whole: the
// text goes to a new file in the target's folder (named after the target
// with ".tarvex-" and six characters added), which is closed and then
// renamed over the target. A symbolic link is followed to the file it
// finally names; the link stays and that file is replaced. The new file
// keeps the old file's permission bits (and its owner and group where the
// system allows); a file that did not exist gets what a plain create gives.
// Nothing is synced to disk.
//
// Returns true only when every byte was written and the file closed and in
// place. On false an existing target keeps its content and no new file is
// left behind: also when the target exists but cannot be opened for
// writing, which refuses the write before anything is created. Should
// SIGINT, SIGTERM or SIGHUP end the process during the write, the new file
// is removed first; an exception passing through removes it too.
//
// Written in place, as a plain open and write would, are: a target that is
// not a regular file (a device such as /dev/null, a FIFO), and a writable
// regular file whose folder allows no new file or no rename over it. A
// failure or a signal in the middle then leaves such a regular file cut
// short.
bool WriteTextFile(const std::string& path, const std::string& text);

// The same for a text given as pieces, written one after another in order:
// the file holds exactly what the pieces joined would hold.
bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces);

#endif  // TARVEX_APP_OUTPUT_FILE_H_
