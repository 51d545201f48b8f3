// load_floor: the least a program that loads whole dump files can spend.
// Reads each file named on the command line once into fresh anonymous
// memory, 2 MiB-aligned and marked MADV_HUGEPAGE, with plain read() calls,
// and prints the time per file on standard error.
//
// Usage: load_floor [--populate] [--chunk MIB] [--fadvise] [--threads N]
//                   FILE...
//   --populate  MADV_POPULATE_WRITE the block before reading into it
//   --chunk     read in pieces of MIB mebibytes instead of whole requests
//   --fadvise   POSIX_FADV_SEQUENTIAL on the file before reading
//   --threads   N threads each pread() one contiguous slice of the file
// Without options this is the floor against which tarvex is measured.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// read() moves at most this much per call on Linux.
constexpr std::size_t kMaxRead = 0x7ffff000;

struct Block {
  void* base = nullptr;
  std::size_t length = 0;
  char* data = nullptr;
};

// Reads [begin, end) of the file into data + begin; returns the bytes read.
std::size_t ReadRange(int fd, char* data, std::size_t begin, std::size_t end,
                      std::size_t chunk) {
  std::size_t done = begin;
  while (done < end) {
    const std::size_t want = std::min(end - done, chunk);
    const ssize_t got = pread(fd, data + done, want, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done - begin;
}

bool LoadFile(const char* path, bool populate, std::size_t chunk, bool fadvise,
              unsigned threads, Block& block) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "load_floor: cannot open %s: %s\n", path,
                 std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // The block is marked in whole huge pages, its last one included: a part
  // of a huge page left out of the advice would fault in 4 KiB pages.
  const std::size_t span = (size + kHugePage - 1) & ~(kHugePage - 1);
  block.length = span + kHugePage;
  block.base = mmap(nullptr, block.length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block.base == MAP_FAILED) {
    close(fd);
    return false;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(block.base);
  block.data =
      reinterpret_cast<char*>((start + kHugePage - 1) & ~(kHugePage - 1));
  madvise(block.data, span, MADV_HUGEPAGE);
  if (populate) madvise(block.data, size, MADV_POPULATE_WRITE);
  if (fadvise) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::size_t done = 0;
  if (threads <= 1) {
    while (done < size) {
      const std::size_t want = std::min(size - done, chunk);
      const ssize_t got = read(fd, block.data + done, want);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
  } else {
    // Slices start on huge-page boundaries so no page is shared.
    const std::size_t slice =
        ((size / threads) + kHugePage - 1) & ~(kHugePage - 1);
    std::vector<std::size_t> got(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      const std::size_t begin = std::min(size, t * slice);
      const std::size_t end = t + 1 == threads ? size : std::min(size, begin + slice);
      pool.emplace_back([&, t, begin, end] {
        got[t] = ReadRange(fd, block.data, begin, end, chunk);
      });
    }
    for (auto& thread : pool) thread.join();
    for (std::size_t g : got) done += g;
  }
  close(fd);
  if (done != size) {
    std::fprintf(stderr, "load_floor: short read of %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool populate = false;
  bool fadvise = false;
  std::size_t chunk = kMaxRead;
  unsigned threads = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--populate") {
      populate = true;
    } else if (arg == "--fadvise") {
      fadvise = true;
    } else if (arg == "--chunk" && i + 1 < argc) {
      chunk = std::strtoull(argv[++i], nullptr, 10) << 20;
      if (chunk == 0 || chunk > kMaxRead) chunk = kMaxRead;
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: load_floor [--populate] [--chunk MIB] [--fadvise] "
                 "[--threads N] FILE...\n");
    return 2;
  }
  std::vector<Block> blocks(files.size());
  std::uint64_t sum = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto start = std::chrono::steady_clock::now();
    if (!LoadFile(files[f], populate, chunk, fadvise, threads, blocks[f])) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    sum += static_cast<unsigned char>(blocks[f].data[0]);
    std::fprintf(stderr, "load_floor: %s %.3f s\n", files[f], seconds);
  }
  // Both blocks stay mapped until exit, as a program holding two stores.
  return sum == 0xFFFFFFFF ? 3 : 0;
}
