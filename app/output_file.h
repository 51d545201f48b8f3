// Writing an output file whole: the text goes to a new file beside the
// target, which replaces the target only once it is complete. In two steps,
// so that several files can be written first and then put in place
// together.
#ifndef TARVEX_APP_OUTPUT_FILE_H_
#define TARVEX_APP_OUTPUT_FILE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One output file, written in two steps: Prepare does all that may run out
// of memory, Commit puts the text in place and allocates nothing. Several
// files prepared one after another and then committed one after another
// are therefore all left as they were when memory runs out: Prepare throws
// before any of them has changed.
//
// How a target is written, by what `path` names:
// - Standard output or standard error, named as a descriptor: a path whose
//   links land on descriptor 1 or 2 in this process's descriptor folder in
//   /proc ("/dev/stdout", "/dev/fd/2", "/proc/self/fd/1", a link to one of
//   them). The text is written through that open descriptor, at its
//   position and with its flags (appending stays appending); the
//   descriptor stays open. One that is not open for writing refuses the
//   write, as the shell's "> /dev/stdout" fails there; the file it is open
//   on is never replaced. Any other descriptor named that way (0, 3 and
//   up) is refused too.
// - The file that standard output or standard error is open on for
//   writing, named by its own path ("out.txt" under "> out.txt"): written
//   through the descriptor in the same way. A write cut short there (no
//   space, a file-size limit) keeps what was written.
// - A regular file, or a path that names nothing yet: replaced whole. The
//   text goes to a new file in the target's folder (named after the target
//   with ".tarvex-" and six characters added), which is closed and then
//   renamed over the target. A symbolic link is followed to the file it
//   finally names; the link stays and that file is replaced. The new file
//   keeps the old file's permission bits (and its owner and group where
//   the system allows); a file that did not exist gets what a plain create
//   gives. Nothing is synced to disk.
// - In place, as a plain open and write would: a target that is not a
//   regular file (a device such as /dev/null, a FIFO), and a writable
//   regular file whose folder allows no new file or no rename over it. A
//   failure or a signal in the middle then leaves such a regular file cut
//   short. A FIFO without a reader is waited for, as "> fifo" waits.
// The target is opened first, without creating or emptying it, and the
// route is chosen by what the open descriptor is; nothing is created or
// emptied by name.
//
// No new file is left behind on a failure, when a signal that can be
// caught ends the process (see SetUpSignals), or when an exception passes.
// SIGKILL, which cannot be caught, or a crash of the system leaves it (its
// name ends in ".tarvex-" and six characters).
class OutputFile {
 public:
  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the new file of a Prepare that no Commit followed, and closes
  // what Prepare opened (never a standard descriptor).
  ~OutputFile();

  // Step one, for the file at `path` and a text given as pieces, written
  // one after another in order: a target that is replaced gets its new
  // file, written whole; any other target is only opened, and its text
  // goes out in Commit. The pieces must stay valid until Commit. Returns
  // false when the text cannot go to `path` (a missing folder, no space, an
  // existing target that cannot be opened for writing, ...); nothing is
  // left behind and the target is untouched then. May throw
  // std::bad_alloc, with the same outcome. Call it once.
  bool Prepare(const std::string& path,
               const std::vector<std::string_view>& pieces);

  // Step two: renames the new file over the target, or writes the text
  // into a target written directly. Returns true when the target holds the
  // whole text; on false a replaced target keeps its content and the new
  // file is gone. Allocates nothing and throws nothing. REQUIRES: Prepare
  // returned true and Commit has not been called.
  bool Commit();

  // True when this file and `other` would put their text into one file:
  // the same open file (by device and inode: the one written into, or the
  // existing one to be replaced), or the same name in the same folder to
  // be replaced. Decided on what Prepare opened, so a link made since a
  // look at the names is seen. REQUIRES: Prepare of both returned true.
  bool SameTarget(const OutputFile& other) const;

 private:
  struct State;

  // The steps of Prepare: choose the route and open or write what it
  // needs; then note where the text lands.
  bool Open(const std::string& path);
  bool Identify();

  std::unique_ptr<State> m_State;
};

// Writes `text` as the whole content of the file at `path`: Prepare, then
// Commit, of one OutputFile. Returns true only when every byte was written
// and, for a replaced file, the file closed and in place. On false an
// existing target keeps its content (unless it is written in place) and no
// new file is left behind. A std::bad_alloc may come out, with no file
// touched.
bool WriteTextFile(const std::string& path, const std::string& text);

// The same for a text given as pieces, written one after another in order:
// the file holds exactly what the pieces joined would hold.
bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces);

#endif  // TARVEX_APP_OUTPUT_FILE_H_
