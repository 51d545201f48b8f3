#include "core/spectra_vfs.h"

#include <cstdio>
#include <memory>

#include "core/helpers.h"
#include "core/log.h"
#include "core/parallel_read.h"
#include "core/platform_console.h"
#include "core/platform_files.h"

namespace {

// Closes a file on every path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

}  // namespace

std::uint64_t GetFileSize(const std::string& path) {
  // Only a regular file has a size as a dump file. A FIFO, device or folder
  // counts as missing and is never opened: opening a FIFO would wait for a
  // writer.
  const PathStatus status = GetPathStatus(path);
  return status.regular ? status.size_bytes : 0;
}

SpectraVFSMemOnly::SpectraVFSMemOnly(const std::string& fileName,
                                     std::ostream* log, bool readOnly)
    : m_FileName(fileName),
      m_ReadOnly(readOnly),
      m_NumSpectra(0),
      m_Log(log),
      m_Data(nullptr) {
  const std::uint64_t size = GetFileSize(fileName);
  if (size == 0) {
    LogMessage("SpectraVFSMemOnly file not found " + fileName + "\n", m_Log,
               true);
    return;
  }
  if (size % kRecordSize != 0) {
    LogMessage("SpectraVFSMemOnly wrong file size " + ToString(size) + "\n",
               m_Log, true);
    return;
  }
  m_Data = static_cast<std::uint8_t*>(AllocAligned(size));
  if (m_Data == nullptr) {
    LogMessage("SpectraVFSMemOnly out of memory " + ToString(size) +
                   " bytes for " + fileName + "\n",
               m_Log, true);
    return;
  }
  m_NumSpectra = size / kRecordSize;
  // A store that could not read every record holds none, so that no user
  // ever sees records of undefined content.
  if (!Read(0, m_NumSpectra, m_Data)) ReleaseBlock();
}

SpectraVFSMemOnly::~SpectraVFSMemOnly() { ReleaseBlock(); }

void SpectraVFSMemOnly::ReleaseBlock() {
  FreeAligned(m_Data);
  m_Data = nullptr;
  m_NumSpectra = 0;
}

bool SpectraVFSMemOnly::Read(std::uint64_t start, std::uint64_t count,
                             std::uint8_t* block) {
  ConsoleWrite("disk.read\n");
  // The path may name a FIFO or device by now: such an open fails at once.
  FilePtr file(OpenRegularFileForReading(m_FileName));
  if (file == nullptr) {
    LogMessage(
        "SpectraVFSMemOnly::Read() Error: file not found (invalid file? disk "
        "read error? device lost?).\n",
        m_Log, true);
    return false;
  }
  if (start > m_NumSpectra || count > m_NumSpectra - start) {
    LogMessage("SpectraVFSMemOnly::Read() Error: index out of range.\n", m_Log,
               true);
    return false;
  }
  const std::uint64_t bytes = count * kRecordSize;
  // Large files are read by several threads side by side.
  const std::uint64_t got =
      ReadFileParallel(file.get(), start * kRecordSize, bytes,
                       block + start * kRecordSize);
  if (got != bytes) {
    LogMessage("SpectraVFSMemOnly::Read() Error: read " + ToString(got) +
                   " of " + ToString(bytes) + " bytes from " + m_FileName +
                   " (file changed? disk read error?).\n",
               m_Log, true);
    return false;
  }
  return true;
}

bool SpectraVFSMemOnly::Write(std::uint64_t start, std::uint64_t count,
                              const std::uint8_t* block) {
  ConsoleWrite("disk.write\n");
  if (start > m_NumSpectra || count > m_NumSpectra - start) {
    LogMessage("SpectraVFSMemOnly::Write() Error: index out of range.\n",
               m_Log, true);
    return false;
  }
  FilePtr file = OpenFile(m_FileName, "wb");
  if (file == nullptr) {
    LogMessage(
        "SpectraVFSMemOnly::Write() Error: file not found (invalid file? disk "
        "read error? device lost?).\n",
        m_Log, true);
    return false;
  }
  const std::uint64_t bytes = count * kRecordSize;
  std::uint64_t put = 0;
  if (Seek64(file.get(), static_cast<std::int64_t>(start * kRecordSize),
             SEEK_SET)) {
    put = std::fwrite(block + start * kRecordSize, 1, bytes, file.get());
  }
  // Buffered bytes that fail to reach the disk count as unwritten too.
  const bool closed = std::fclose(file.release()) == 0;
  if (put != bytes || !closed) {
    LogMessage("SpectraVFSMemOnly::Write() Error: wrote " +
                   ToString(closed ? put : std::uint64_t{0}) + " of " +
                   ToString(bytes) + " bytes to " + m_FileName +
                   " (disk full? device lost?).\n",
               m_Log, true);
    return false;
  }
  return true;
}

void SpectraVFSMemOnly::Flush() {
  if (m_NumSpectra != 0 && !m_ReadOnly) Write(0, m_NumSpectra, m_Data);
}

SpectraVFS::SpectraVFS(const std::string& fileName, bool readOnly)
    : m_FileName(fileName),
      m_LogFile(fileName + ".log", std::ios::out),
      m_Store(new SpectraVFSMemOnly(fileName, &m_LogFile, readOnly)) {}

SpectraVFS::~SpectraVFS() {
  m_Store->Flush();
  delete m_Store;
}
