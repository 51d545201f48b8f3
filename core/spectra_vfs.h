// The spectra store: a whole dump file of 2000-byte Spectrum records loaded
// into one aligned block, handed out by index.
//
// A dump file is N records back to back in the machine's (little-endian)
// byte order, with no header; its size must be a positive multiple of 2000.
#ifndef TARVEX_CORE_SPECTRA_VFS_H_
#define TARVEX_CORE_SPECTRA_VFS_H_

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

#include "core/aligned_alloc.h"
#include "core/spectrum.h"

// Returns the size in bytes of the file at `path`, or 0 when the path names
// no regular file (missing, a folder, FIFO, socket or device) or cannot be
// examined. The file is never opened.
std::uint64_t GetFileSize(const std::string& path);

// The memory store. It loads the dump file at construction and reports its
// problems through LogMessage (with time stamps) into `log`, which it does
// not own and which may be null.
class SpectraVFSMemOnly {
 public:
  // Sizes `fileName` and loads all its records. On any failure (missing,
  // empty or mis-sized file, no memory, failed or short read) the store
  // holds 0 records and no block, and the reason has been logged. A path
  // that names a FIFO, socket, device or folder counts as missing.
  SpectraVFSMemOnly(const std::string& fileName, std::ostream* log,
                    bool readOnly);
  SpectraVFSMemOnly(const SpectraVFSMemOnly&) = delete;
  SpectraVFSMemOnly& operator=(const SpectraVFSMemOnly&) = delete;
  // Gives the block back; writes nothing.
  virtual ~SpectraVFSMemOnly();

  std::uint64_t GetNumSpectra() const { return m_NumSpectra; }

  // Record i, in place in the block. No range test: REQUIRES i <
  // GetNumSpectra(). The pointer stays valid for the store's life.
  Spectrum* BeginRead(std::uint64_t i) {
    return reinterpret_cast<Spectrum*>(m_Data + i * kRecordSize);
  }
  // Pairs with BeginRead; does nothing in this store.
  void EndRead(std::uint64_t) {}

  // Fills records start .. start + count - 1 of `block` (record 0 at
  // `block`) from the file, large ranges in slices read side by side.
  // Returns false, after logging why, when the file cannot be opened or is
  // no longer a regular file (never waiting on a FIFO or device), the range
  // exceeds the store, or fewer bytes arrive.
  bool Read(std::uint64_t start, std::uint64_t count, std::uint8_t* block);

  // Rewrites the file from records start .. start + count - 1 of `block`.
  // Returns false, after logging why, when the range exceeds the store, the
  // file cannot be opened for writing, or fewer bytes are written.
  bool Write(std::uint64_t start, std::uint64_t count,
             const std::uint8_t* block);

  // Writes all records back unless the store is read-only or empty.
  void Flush();

 private:
  void ReleaseBlock();

  std::string m_FileName;
  bool m_ReadOnly;
  std::uint64_t m_NumSpectra;
  std::ostream* m_Log;
  std::uint8_t* m_Data;
};

// The store the program uses: a SpectraVFSMemOnly with its own store log,
// the dump file's name + ".log", created or emptied at construction.
class SpectraVFS {
 public:
  SpectraVFS(const std::string& fileName, bool readOnly);
  SpectraVFS(const SpectraVFS&) = delete;
  SpectraVFS& operator=(const SpectraVFS&) = delete;
  // A writable store writes its records back first.
  virtual ~SpectraVFS();

  std::uint64_t GetNumSpectra() const { return m_Store->GetNumSpectra(); }
  // See SpectraVFSMemOnly::BeginRead.
  Spectrum* BeginRead(std::uint64_t i) { return m_Store->BeginRead(i); }
  void EndRead(std::uint64_t i) { m_Store->EndRead(i); }

 private:
  std::string m_FileName;
  std::ofstream m_LogFile;
  SpectraVFSMemOnly* m_Store;
};

#endif  // TARVEX_CORE_SPECTRA_VFS_H_
