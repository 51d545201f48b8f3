#include "app/output_file.h"

#include <cstdint>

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
  explicit Descriptor(int fd) : m_Fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_Fd >= 0) CloseFile(m_Fd);
  }

  int get() const { return m_Fd; }
  // Closes the file now; false when the close reports an error.
  bool Close() {
    const int fd = m_Fd;
    m_Fd = -1;
    return CloseFile(fd);
  }

 private:
  int m_Fd;
};

// The new file beside the target, registered for removal on a signal from
// before it exists until it has been renamed over the target. Unless Commit
// succeeded, the file is closed and removed when the object goes, on every
// path out, an exception included.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (m_Fd >= 0) CloseFile(m_Fd);
    if (m_Created) RemoveFile(m_Path);
    ForgetOnSignal(m_Slot);
  }

  // Creates a file named after `target` in its folder, taking the old
  // file's permission bits when `keep_bits`.
  CreateOutcome Create(const std::string& target, bool keep_bits) {
    const std::size_t slash = target.rfind('/');
    const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = target.substr(0, name_begin) +
                             target.substr(name_begin, kMaxNameBytes) +
                             ".tarvex-";
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::uint64_t number = UniqueNumber();
      std::string path = stem;
      for (int i = 0; i < 6; ++i, number /= 36) path += kLetters[number % 36];
      // Registered before it exists, so that no signal can come between
      // the create and the registration.
      m_Slot = RemoveOnSignal(path);
      const CreateOutcome outcome =
          CreateNewFile(path, keep_bits ? target : std::string(), &m_Fd);
      if (outcome == CreateOutcome::kCreated) {
        m_Path = path;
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

// Writes the pieces to the open file `file` from its start, emptying it
// first when `truncate`, and closes it.
bool WriteInPlace(Descriptor& file, bool truncate,
                  const std::vector<std::string_view>& pieces) {
  if (file.get() < 0) return false;
  if (truncate && !TruncateFile(file.get())) return false;
  const bool written = WritePieces(file.get(), pieces);
  return file.Close() && written;
}

}  // namespace

bool WriteTextFile(const std::string& path, const std::string& text) {
  return WriteTextFile(path, std::vector<std::string_view>{text});
}

bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces) {
  std::string target;
  if (!FollowSymlinks(path, &target)) return false;
  const PathStatus status = GetPathStatus(target);
  if (status.exists && !status.regular) {
    Descriptor device(OpenForWritingInPlace(target));
    return WriteInPlace(device, false, pieces);
  }

  // An existing file must be writable, as for a write in place; the open
  // changes nothing, and it is kept for the fallback below.
  Descriptor existing(status.exists ? OpenExistingForWriting(target) : -1);
  if (status.exists && existing.get() < 0) return false;

  bool denied = false;
  {
    NewFile file;
    const CreateOutcome outcome = file.Create(target, status.exists);
    if (outcome == CreateOutcome::kCreated) {
      if (!WritePieces(file.fd(), pieces)) return false;
      if (file.Commit(target, &denied)) return true;
    } else {
      denied = outcome == CreateOutcome::kDenied;
    }
  }
  // A folder that lets this user change the file but not replace it (no
  // write permission on the folder, or a sticky folder and another owner's
  // file): the file is written in place, as it always could be.
  if (denied && existing.get() >= 0) {
    return WriteInPlace(existing, true, pieces);
  }
  return false;
}
