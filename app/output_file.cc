#include "app/output_file.h"

#include <cstdint>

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
// before it exists until it has been renamed over the target. Unless Commit
// succeeded, the file is closed and removed by Discard or when the object
// goes, on every path out, an exception included.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Discard(); }

  // Creates a file named after `target` in its folder, taking the old
  // file's permission bits when `keep_bits`. Whatever allocates comes
  // before the create: from the create on, the file is the object's to
  // remove.
  CreateOutcome Create(const std::string& target, bool keep_bits) {
    const std::size_t slash = target.rfind('/');
    const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = target.substr(0, name_begin) +
                             target.substr(name_begin, kMaxNameBytes) +
                             ".tarvex-";
    const std::string like = keep_bits ? target : std::string();
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::uint64_t number = UniqueNumber();
      m_Path = stem;
      for (int i = 0; i < 6; ++i, number /= 36) m_Path += kLetters[number % 36];
      // Registered before it exists, so that no signal can come between
      // the create and the registration.
      m_Slot = RemoveOnSignal(m_Path);
      const CreateOutcome outcome = CreateNewFile(m_Path, like, &m_Fd);
      if (outcome == CreateOutcome::kCreated) {
        m_Created = true;
        return outcome;
      }
      ForgetOnSignal(m_Slot);
      m_Slot = -1;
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
    if (!RenameOver(m_Path, target, denied)) return false;
    m_Created = false;
    return true;
  }

  // Closes and removes the file unless it was put in place.
  void Discard() {
    if (m_Fd >= 0) CloseFile(m_Fd);
    m_Fd = -1;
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
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

bool OutputFile::Prepare(const std::string& path,
                         const std::vector<std::string_view>& pieces) {
  m_State = std::make_unique<State>();
  State& s = *m_State;
  s.pieces = pieces;
  // Before the links are followed: /dev/stdout leads to a descriptor, and
  // a pipe behind it has no path to follow.
  s.standard_fd = StandardDescriptorNamed(path);
  if (s.standard_fd >= 0) {
    s.route = Route::kStandard;
    return true;
  }
  bool ready = false;
  if (FollowSymlinks(path, &s.target)) {
    const PathStatus status = GetPathStatus(s.target);
    if (status.exists && !status.regular) {
      s.opened.Hold(OpenForWritingInPlace(s.target));
      s.route = Route::kDevice;
      ready = s.opened.get() >= 0;
    } else {
      // An existing file must be writable, as for a write in place; the
      // open changes nothing, and it is kept for the fallback in Commit.
      if (status.exists) s.opened.Hold(OpenExistingForWriting(s.target));
      if (!status.exists || s.opened.get() >= 0) {
        const CreateOutcome outcome =
            s.new_file.Create(s.target, status.exists);
        if (outcome == CreateOutcome::kCreated) {
          s.route = Route::kReplace;
          ready = WritePieces(s.new_file.fd(), s.pieces);
        } else {
          // A folder that lets this user change the file but not make a
          // new one: the file is written in place, as it always could be.
          s.route = Route::kInPlace;
          ready = outcome == CreateOutcome::kDenied && s.opened.get() >= 0;
        }
      }
    }
  }
  // Nothing of a refused write stays until the object goes.
  if (!ready) m_State.reset();
  return ready;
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
