// Fuzzes the `-f` name of a FITS spectrum: each input, up to its first NUL
// and at most kMaxNameBytes, is a file name handed to Spectrum::LoadFromFITS,
// which resolves it and opens it as the program does. The working folder is
// a scratch folder of real FITS files (a spectrum image, the same gzipped,
// one only gzipped, one only packed with bzip2 when libbz2 is there, one
// with the image in an extension), a folder, and FIFOs under a plain and a
// compressed name; $HOME is that folder and descriptor 0 is /dev/null, so no
// name reads outside it or waits on standard input. $TMPDIR is a private
// folder of its own, where bzip2 files get their link for a moment.
// Besides the sanitizers, checks that no file descriptor is left open, that
// the scratch files keep their bytes, that the working folder gets no new
// entries, that nothing is left in $TMPDIR, and that a loaded spectrum is
// one of the files' spectrum. The
// paths libFuzzer is given are made absolute at the start, since the
// harness changes the working folder.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/spectrum.h"
#include "fuzz/fuzz_support.h"
#include "import/spectrum_id.h"
#include "tests/bzip2_fixture.h"
#include "tests/fits_fixture.h"

namespace {

namespace fs = std::filesystem;

// Longer names only repeat what a few KiB already reach.
constexpr std::size_t kMaxNameBytes = 4096;

// `path` made absolute against the working folder; "" stays "".
std::string Absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return (fs::current_path() / path).string();
}

// A comma-separated list of paths, each made absolute.
std::string AbsoluteList(const std::string& list) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    out += Absolute(list.substr(from, comma - from));
    if (comma == list.size()) return out;
    out += ',';
    from = comma + 1;
  }
}

// Copies the spectrum of `from` into the first extension of a new file at
// `to`, behind an empty primary array.
bool WriteExtensionCopy(const std::string& from, const std::string& to) {
  int status = 0;
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  fits_open_file(&in, from.c_str(), READONLY, &status);
  const std::string create_name = "!" + to;
  fits_create_file(&out, create_name.c_str(), &status);
  fits_create_img(out, BYTE_IMG, 0, nullptr, &status);
  fits_copy_hdu(in, out, 0, &status);
  int close_status = 0;
  if (out != nullptr) fits_close_file(out, &close_status);
  if (in != nullptr) fits_close_file(in, &close_status);
  return status == 0 && close_status == 0;
}

// The flux row of every spectrum file in the folder.
std::vector<float> Flux() {
  std::vector<float> flux(2000);
  for (std::size_t i = 0; i < flux.size(); ++i) {
    flux[i] = 10.0f + static_cast<float>(i % 50);
  }
  return flux;
}

// The scratch folder, made once: the names are tried from inside it.
class NameFolder {
 public:
  NameFolder() {
    m_Dir = Absolute(tarvex_fuzz::ScratchFile("names"));
    FUZZ_CHECK(::mkdir(m_Dir.c_str(), 0700) == 0);
    FUZZ_CHECK(::chdir(m_Dir.c_str()) == 0);
    FUZZ_CHECK(::setenv("HOME", m_Dir.c_str(), 1) == 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    FUZZ_CHECK(null_fd >= 0 && ::dup2(null_fd, 0) == 0);
    if (null_fd != 0) ::close(null_fd);

    const std::vector<float> flux = Flux();
    FUZZ_CHECK(WriteFitsSpectrum("a.fit", flux));
    FUZZ_CHECK(WriteFitsSpectrum("a.fit.gz", flux));
    FUZZ_CHECK(WriteFitsSpectrum("z.fit.gz", flux));  // no z.fit
    FUZZ_CHECK(WriteExtensionCopy("a.fit", "two.fit"));
    std::vector<const char*> kept = {"a.fit", "a.fit.gz", "z.fit.gz",
                                     "two.fit"};
    if (kHaveBzip2) {
      std::string plain;
      std::string packed;
      FUZZ_CHECK(tarvex_fuzz::ReadFile("a.fit", &plain));
      FUZZ_CHECK(Bzip2Bytes(plain, &packed));
      tarvex_fuzz::WriteFile("y.fit.bz2", packed);  // no y.fit
      kept.push_back("y.fit.bz2");
    }
    // At most 12 bytes, so that the link is handed on from here.
    static char link_parent[] = "/tmp/tXXXXXX";
    FUZZ_CHECK(::mkdtemp(link_parent) != nullptr);
    m_LinkParent = link_parent;
    std::atexit([] { ::rmdir(link_parent); });
    FUZZ_CHECK(::setenv("TMPDIR", link_parent, 1) == 0);
    FUZZ_CHECK(::mkdir("dir.fit", 0700) == 0);
    FUZZ_CHECK(::mkfifo("p.fit", 0600) == 0);
    FUZZ_CHECK(::mkfifo("q.fit.gz", 0600) == 0);  // no q.fit

    for (const char* name : kept) {
      std::string bytes;
      FUZZ_CHECK(tarvex_fuzz::ReadFile(name, &bytes));
      m_Files.emplace_back(name, std::move(bytes));
    }
    m_Entries = Entries();

    // The folder is what the harness says it is: the plain file loads.
    Spectrum spectrum;
    FUZZ_CHECK(spectrum.LoadFromFITS("a.fit"));
    m_Id = spectrum.m_Id;
  }

  // The names in the working folder.
  static std::set<std::string> Entries() {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(".", error), end; !error && it != end;
         it.increment(error)) {
      names.insert(it->path().filename().string());
    }
    FUZZ_CHECK(!error);
    return names;
  }

  // Checks that every file holds its bytes and nothing was added.
  void CheckUnchanged() const {
    for (const auto& [name, bytes] : m_Files) {
      std::string now;
      FUZZ_CHECK(tarvex_fuzz::ReadFile(name, &now));
      FUZZ_CHECK(now == bytes);
    }
    FUZZ_CHECK(Entries() == m_Entries);
    FUZZ_CHECK(::rmdir(m_LinkParent.c_str()) == 0 &&
               ::mkdir(m_LinkParent.c_str(), 0700) == 0);
  }

  std::uint64_t id() const { return m_Id; }

 private:
  std::string m_Dir;
  std::string m_LinkParent;
  std::vector<std::pair<std::string, std::string>> m_Files;
  std::set<std::string> m_Entries;
  std::uint64_t m_Id = 0;
};

// The number of open descriptors, counted in /proc/self/fd (the count
// includes the descriptor that reads the folder, the same each time).
int OpenDescriptors() {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  FUZZ_CHECK(!error);
  return count;
}

// With TARVEX_FUZZ_VERBOSE set, each name is printed with how it ended.
bool Verbose() {
  static const bool verbose = std::getenv("TARVEX_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

}  // namespace

// The harness works inside its scratch folder from the first input on, so
// every path libFuzzer is given (corpora, inputs, artifacts, dictionary) is
// made absolute before libFuzzer reads its flags; artifacts land in the
// folder of the start when no prefix is given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const char* const path_flags[] = {"-artifact_prefix=",
                                    "-exact_artifact_path=",
                                    "-dict=",
                                    "-merge_control_file=",
                                    "-features_dir=",
                                    "-mutation_graph_file=",
                                    "-data_flow_trace=",
                                    "-stop_file="};
  bool has_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i == 0) {
      // libFuzzer keeps the program's name as it was started.
    } else if (arg.empty() || arg.front() != '-') {
      arg = Absolute(arg);
    } else if (arg.rfind("-seed_inputs=", 0) == 0 && arg.size() > 13 &&
               arg[13] != '@') {
      arg = "-seed_inputs=" + AbsoluteList(arg.substr(13));
    } else {
      for (const char* flag : path_flags) {
        const std::size_t length = std::strlen(flag);
        if (arg.compare(0, length, flag) == 0) {
          arg = flag + Absolute(arg.substr(length));
          if (std::strcmp(flag, "-artifact_prefix=") == 0) has_prefix = true;
        }
      }
    }
    args.push_back(arg);
  }
  if (!has_prefix) {
    args.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
  }
  pointers.push_back((*argv)[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    pointers.push_back(args[i].data());
  }
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const NameFolder folder;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t length = 0;
  while (length < size && length < kMaxNameBytes && bytes[length] != '\0') {
    ++length;
  }
  const std::string name(bytes, length);

  const int open_before = OpenDescriptors();
  Spectrum spectrum;
  const bool loaded = spectrum.LoadFromFITS(name);
  if (Verbose()) {
    std::fprintf(stderr, "%s: \"%s\"\n", loaded ? "loaded" : "refused",
                 name.c_str());
  }
  if (loaded) {
    // Every file here holds the same header; image sections change the
    // samples, not the identity.
    FUZZ_CHECK(spectrum.m_Id == folder.id());
    FUZZ_CHECK(spectrum.CheckConsistency());
    FUZZ_CHECK(spectrum.m_SamplesRead >= 244);
    FUZZ_CHECK(spectrum.m_SamplesRead <= 487);
  }
  FUZZ_CHECK(OpenDescriptors() == open_before);
  folder.CheckUnchanged();
  return 0;
}
