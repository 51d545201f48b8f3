#include "app/output_file.h"

#include <cstdint>

#include "core/path_parts.h"
#include "core/platform_console.h"
#include "core/platform_files.h"
#include "core/platform_output.h"
#include "core/platform_signals.h"

namespace {

// Bytes of the target's name kept in the new file's name, so that the
// added tail never makes a name longer than a folder entry may be.
constexpr std::size_t kMaxNameBytes = 200;
constexpr int kNameAttempts = 100;

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_Fd >= 0) CloseFile(m_Fd);
  }

  // Takes `fd` (-1 for none). REQUIRES: it holds none yet.
  void Hold(int fd) { m_Fd = fd; }
  int get() const { return m_Fd; }
  // Closes the file now; false when the close reports an error.
  bool Close() {
    const int fd = m_Fd;
    m_Fd = -1;
    return CloseFile(fd);
  }

 private:
  int m_Fd = -1;
};

// The new file beside the target, registered for removal on a signal from
// the moment it is created until it has been renamed over the target or
// removed; signals wait across each of those steps and its registration.
// Unless Commit succeeded, the file is closed and removed by Discard or when
// the object goes, on every path out, an exception included.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Discard(); }

  // Creates a file named after `target` in its folder, taking the
  // permission bits of the file open on `like` (-1 for none). Whatever
  // allocates comes before the create: from the create on, the file is the
  // object's to remove.
  CreateOutcome Create(const std::string& target, int like) {
    const PathParts parts = SplitPath(target);
    const std::string stem = std::string(parts.folder) +
                             std::string(parts.name.substr(0, kMaxNameBytes)) +
                             ".tarvex-";
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::uint64_t number = UniqueNumber();
      m_Path = stem;
      for (int i = 0; i < 6; ++i, number /= 36) m_Path += kLetters[number % 36];
      // Registered only once it is ours, and no signal comes between: a
      // name found taken belongs to someone else.
      const SignalsBlocked blocked;
      const CreateOutcome outcome = CreateNewFile(m_Path, like, &m_Fd);
      if (outcome == CreateOutcome::kCreated) {
        m_Created = true;
        m_Slot = RemoveOnSignal(m_Path);
        return outcome;
      }
      if (outcome != CreateOutcome::kExists) return outcome;
    }
    return CreateOutcome::kFailed;
  }

  int fd() const { return m_Fd; }

  // Closes the file and renames it over `target`. False when either fails;
  // `*denied` then tells whether the folder refused the rename.
  bool Commit(const std::string& target, bool* denied) {
    *denied = false;
    const int fd = m_Fd;
    m_Fd = -1;
    if (!CloseFile(fd)) return false;
    // Once renamed, the name may be another's new file.
    const SignalsBlocked blocked;
    if (!RenameOver(m_Path, target, denied)) return false;
    m_Created = false;
    ForgetOnSignal(m_Slot);
    m_Slot = -1;
    return true;
  }

  // Closes and removes the file unless it was put in place.
  void Discard() {
    if (m_Fd >= 0) CloseFile(m_Fd);
    m_Fd = -1;
    const SignalsBlocked blocked;
    if (m_Created) RemoveFile(m_Path);
    m_Created = false;
    ForgetOnSignal(m_Slot);
    m_Slot = -1;
  }

 private:
  int m_Fd = -1;
  int m_Slot = -1;
  bool m_Created = false;
  std::string m_Path;
};

bool WritePieces(int fd, const std::vector<std::string_view>& pieces) {
  for (const std::string_view piece : pieces) {
    if (!WriteAll(fd, piece)) return false;
  }
  return true;
}

// Writes the pieces to the open file `file` from its position, emptying it
// first when `truncate`, and closes it.
bool WriteInPlace(Descriptor& file, bool truncate,
                  const std::vector<std::string_view>& pieces) {
  if (file.get() < 0) return false;
  if (truncate && !TruncateFile(file.get())) return false;
  const bool written = WritePieces(file.get(), pieces);
  return file.Close() && written;
}

// How Commit puts the text in place.
enum class Route {
  kStandard,  // written through standard output or standard error
  kDevice,    // written into the opened device or FIFO
  kReplace,   // the new file renamed over the target
  kInPlace,   // the existing file emptied and written
};

}  // namespace

struct OutputFile::State {
  Route route = Route::kReplace;
  std::vector<std::string_view> pieces;
  std::string target;  // the target, its links followed
  int standard_fd = -1;
  // The device, or the existing regular file opened for writing (for the
  // write in place that a folder refusing the replacement leaves).
  Descriptor opened;
  NewFile new_file;
  // Where the text lands, for SameTarget: the open file it goes into or
  // replaces, and for a replaced target the folder and name the new file
  // takes.
  bool has_file = false;
  FileIdentity file;
  bool replaces = false;
  FileIdentity folder;
  std::string name;
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

bool OutputFile::Prepare(const std::string& path,
                         const std::vector<std::string_view>& pieces) {
  m_State = std::make_unique<State>();
  State& s = *m_State;
  s.pieces = pieces;
  const bool ready = Open(path) && Identify();
  // Nothing of a refused write stays until the object goes.
  if (!ready) m_State.reset();
  return ready;
}

bool OutputFile::Open(const std::string& path) {
  State& s = *m_State;
  // A link that lands among this process's descriptors names the
  // descriptor, not the file behind it: reading the link would give the
  // name of a file that standard output merely reads.
  int named = -1;
  if (!FollowSymlinksToDescriptor(path, &s.target, &named)) return false;
  if (named >= 0) {
    // Only standard output and error are a way out; any other descriptor
    // (standard input, one of the run's own files) is refused.
    if ((named != 1 && named != 2) || !IsOpenForWriting(named)) return false;
    s.standard_fd = named;
    s.route = Route::kStandard;
    return true;
  }
  // The file open on standard output or error, named by its own path.
  s.standard_fd = StandardDescriptorNamed(s.target);
  if (s.standard_fd >= 0) {
    s.route = Route::kStandard;
    return true;
  }
  // Opened before anything else, without creating or emptying: what the
  // descriptor is decides the route, not a look at the name before.
  int fd = -1;
  bool regular = false;
  const OpenOutcome opened = OpenForWriting(s.target, &fd, &regular);
  if (opened == OpenOutcome::kFailed) return false;
  s.opened.Hold(fd);
  if (opened == OpenOutcome::kOpened && !regular) {
    s.route = Route::kDevice;
    return true;
  }
  // A missing target or a writable regular file, which is kept open for
  // the fallback in Commit.
  const CreateOutcome outcome = s.new_file.Create(s.target, s.opened.get());
  if (outcome == CreateOutcome::kCreated) {
    s.route = Route::kReplace;
    return WritePieces(s.new_file.fd(), s.pieces);
  }
  // A folder that lets this user change the file but not make a new one:
  // the file is written in place, as it always could be.
  s.route = Route::kInPlace;
  return outcome == CreateOutcome::kDenied && s.opened.get() >= 0;
}

bool OutputFile::Identify() {
  State& s = *m_State;
  const int fd = s.route == Route::kStandard ? s.standard_fd : s.opened.get();
  if (fd >= 0) {
    if (!IdentifyOpenFile(fd, &s.file)) return false;
    s.has_file = true;
  }
  if (s.route == Route::kReplace) {
    const PathParts parts = SplitPath(s.target);
    const PathStatus folder = GetPathStatus(
        parts.folder.empty() ? std::string(".") : std::string(parts.folder));
    if (!folder.exists) return false;
    s.replaces = true;
    s.folder = {folder.device, folder.inode};
    s.name = std::string(parts.name);
  }
  return true;
}

bool OutputFile::SameTarget(const OutputFile& other) const {
  const State& a = *m_State;
  const State& b = *other.m_State;
  return (a.has_file && b.has_file && a.file == b.file) ||
         (a.replaces && b.replaces && a.folder == b.folder && a.name == b.name);
}

bool OutputFile::Commit() {
  State& s = *m_State;
  switch (s.route) {
    case Route::kStandard:
      return WritePieces(s.standard_fd, s.pieces);
    case Route::kDevice:
      return WriteInPlace(s.opened, false, s.pieces);
    case Route::kInPlace:
      return WriteInPlace(s.opened, true, s.pieces);
    case Route::kReplace:
      break;
  }
  bool denied = false;
  if (s.new_file.Commit(s.target, &denied)) return true;
  s.new_file.Discard();
  // A folder that lets this user change the file but not replace it (a
  // sticky folder and another owner's file): written in place.
  if (denied && s.opened.get() >= 0) {
    return WriteInPlace(s.opened, true, s.pieces);
  }
  return false;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  return WriteTextFile(path, std::vector<std::string_view>{text});
}

bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces) {
  OutputFile file;
  return file.Prepare(path, pieces) && file.Commit();
}
