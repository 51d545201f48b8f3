#include "import/fits_input.h"

#include <fitsio.h>

#include <cstddef>
#include <cstdlib>
#include <utility>

#include "import/fits_file_name.h"

namespace {

// The names CFITSIO 4.2 tries, in this order, when the root cannot be
// opened (file_is_compressed in its disk driver), and the longest root, as
// written in the name, for which it tries them.
const char* const kCompressedSuffixes[] = {".gz",  ".bz2", ".Z", ".z",
                                           ".zip", "-z",   "-gz"};
constexpr std::size_t kMaxRootForSuffixes = FLEN_FILENAME - 5;

// CFITSIO's standard-input driver takes a stream whose first byte is one
// of these for a compressed one, and copies it as it is.
constexpr char kCompressedStreamStart[] = {'\037', 'K'};
// Otherwise it drops what comes before "SIMPLE", looking for it in the
// first bytes only.
constexpr char kSimple[] = "SIMPLE";
constexpr std::size_t kSimpleSearchBytes = 2000;
// Standard input is copied through a buffer of this size.
constexpr std::size_t kCopyBufferBytes = 65536;
static_assert(kCopyBufferBytes > kSimpleSearchBytes);

// `root` as the name wrote it, as CFITSIO's parser hands it to its
// drivers: "~" in place of $HOME where the name had it.
std::string WrittenRoot(const std::string& name, const std::string& root) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return root;
  const std::string home_path = home;
  if (root.size() > home_path.size() &&
      root.compare(0, home_path.size(), home_path) == 0 &&
      root[home_path.size()] == '/' &&
      name.find("~" + root.substr(home_path.size())) != std::string::npos) {
    return "~" + root.substr(home_path.size());
  }
  return root;
}

// CFITSIO's compressed-file drivers pick the unpacker by the name of the
// file (mem_uncompress2mem): LZW when it holds ".Z" anywhere, else bzip2
// when it holds ".bz2", else gzip or zip, told apart by the bytes. The
// name of a link that makes the same choice, when the file's first bytes
// are what that unpacker reads; "" otherwise, for "/proc/self/fd/N",
// which leaves the choice to the bytes. A name's unpacker misreads a file
// packed another way (the LZW one reports success without having set the
// length, and CFITSIO then reads past its buffer); by its bytes, such a
// file is unpacked as it was packed (gzip, zip) or refused cleanly, and a
// file that is not packed is read as it is either way.
std::string LinkNameFor(const std::string& cfitsio_path,
                        const InputFile& file) {
  char magic[2] = {};
  if (file.ReadFirst(magic, sizeof(magic)) != sizeof(magic)) return "";
  if (cfitsio_path.find(".Z") != std::string::npos) {
    return magic[0] == '\037' && magic[1] == '\235' ? "s.Z" : "";
  }
  if (cfitsio_path.find(".bz2") != std::string::npos) {
    return magic[0] == 'B' && magic[1] == 'Z' ? "s.bz2" : "";
  }
  return "";
}

// The folder in which the private folder for a link goes: $TMPDIR when it
// is an absolute path of plain characters (so that CFITSIO's parser reads
// it as written), short enough that the link's path takes no more room
// than CFITSIO's name was checked for, and free of the parts that steer
// the unpacker; /tmp otherwise.
std::string LinkParent() {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-";
  // "/tarvex-XXXXXX/" comes between the parent and the link's name, which
  // is at most "s.bz2".
  constexpr std::size_t kMaxParentBytes = kMaxSubstituteRootBytes - 15 - 5;
  static_assert(kMaxParentBytes == 12, "as the header says");
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr) {
    const std::string parent = tmpdir;
    if (!parent.empty() && parent[0] == '/' &&
        parent.find_first_not_of(kPlain) == std::string::npos &&
        parent.size() <= kMaxParentBytes &&
        parent.find(".Z") == std::string::npos &&
        parent.find(".bz2") == std::string::npos) {
      return parent;
    }
  }
  return "/tmp";
}

// Where "SIMPLE" begins among the first `size` bytes of `bytes`, found as
// CFITSIO's standard-input driver finds it: byte by byte, starting the
// match afresh after any byte that does not continue it (that byte is not
// tried as a new start). `size` when it is not there.
std::size_t FindSimple(const char* bytes, std::size_t size) {
  std::size_t matched = 0;
  for (std::size_t i = 0; i < size && i < kSimpleSearchBytes; ++i) {
    if (bytes[i] == kSimple[matched]) {
      if (++matched == sizeof(kSimple) - 1) return i + 1 - matched;
    } else {
      matched = 0;
    }
  }
  return size;
}

}  // namespace

FitsInput::FitsInput(const std::string& name) {
  const FitsFileName parsed = ParseFitsFileName(name);
  if (!parsed.accepted) return;
  m_UrlType = parsed.url_type;
  m_Tail = parsed.tail;
  m_HduTail = parsed.hdu_tail;
  if (parsed.standard_input) {
    CopyStandardInput();
  } else {
    OpenLocal(name, parsed.root);
  }
}

void FitsInput::OpenLocal(const std::string& name, const std::string& root) {
  // CFITSIO moves on to the compressed names whenever its open of the
  // root fails, for whatever reason; an open that would wait, and a path
  // that names no regular file, are no failure (its own open would take
  // them, and wait on a FIFO).
  InputOpen how = InputOpen::kFailed;
  InputFile file = InputFile::Open(root, &how);
  const std::string written_root = WrittenRoot(name, root);
  const char* opened_suffix = "";
  if (how == InputOpen::kFailed && m_UrlType == "file://" &&
      written_root.size() <= kMaxRootForSuffixes) {
    for (const char* suffix : kCompressedSuffixes) {
      file = InputFile::Open(root + suffix, &how);
      if (how != InputOpen::kFailed) {
        opened_suffix = suffix;
        break;
      }
    }
  }
  if (!file.is_open()) return;
  m_HasIdentity = true;
  m_Identity = file.identity();
  // A FIFO, device or folder is never handed on: CFITSIO's open would wait
  // on a FIFO.
  if (!file.regular()) return;
  m_File = std::move(file);
  m_LinkName = LinkNameFor(written_root + opened_suffix, m_File);
  m_CfitsioName = m_UrlType + m_File.ProcPath() + m_Tail;
}

bool FitsInput::PrepareOpen(PrivateLink* link, std::string* name,
                            std::string* hdu_name) const {
  std::string path = m_File.ProcPath();
  if (!m_LinkName.empty()) {
    if (!link->Create(LinkParent(), m_LinkName, path)) return false;
    path = link->path();
  }
  *name = m_UrlType + path + m_Tail;
  *hdu_name = m_UrlType + path + m_HduTail;
  return true;
}

void FitsInput::CopyStandardInput() {
  InputFile in = InputFile::StandardInput();
  if (!in.is_open()) return;
  if (in.regular()) {
    m_HasIdentity = true;
    m_Identity = in.identity();
  }
  InputFile memory = InputFile::NewMemoryFile();
  if (!memory.is_open()) return;

  char buffer[kCopyBufferBytes];
  bool failed = false;
  std::size_t got = in.Read(buffer, sizeof(buffer), &failed);
  if (got == 0 || failed) return;
  std::size_t start = 0;
  if (buffer[0] != kCompressedStreamStart[0] &&
      buffer[0] != kCompressedStreamStart[1]) {
    start = FindSimple(buffer, got);
    if (start == got) return;
  }
  if (!memory.Append(buffer + start, got - start)) return;
  while (got == sizeof(buffer)) {
    got = in.Read(buffer, sizeof(buffer), &failed);
    if (failed || !memory.Append(buffer, got)) return;
  }
  if (!memory.Seal()) return;
  m_File = std::move(memory);
  m_CfitsioName = m_UrlType + m_File.ProcPath() + m_Tail;
}
