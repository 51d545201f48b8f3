// The text spectrum reader: a header line of identifying numbers followed
// by flux samples, all separated by white space. Spectrum::LoadFromCSV
// (declared in core/spectrum.h) reads such a file by its path,
// LoadSpectrumFromTextFile from a file opened before (OpenTextSpectrumFile),
// and LoadSpectrumFromText the same format from memory.
#ifndef TARVEX_IMPORT_CSV_READER_H_
#define TARVEX_IMPORT_CSV_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform_input_file.h"
#include "core/spectrum.h"

// Numbers the text spectra whose header gives no usable identifier. Starts
// at 1; each generated identifier uses the current value and adds 1, also
// when the load fails afterwards. Process-wide, not locked: single thread.
extern std::uint64_t GeneratedIdCounter;

// Fills `spectrum` from `text`, read up to its first NUL byte.
//
// Line 1 (up to the first '\n') holds up to six numbers, read as a stream
// reads them: identifier (int64), MJD, plate, fiber, class (int32) and
// redshift (double). Reading stops at the first field that cannot be read;
// it and the fields after it keep their start values (0, -1, -1, -1, -1,
// -100000). Then m_Type is the class when positive, else 1; m_Id is the
// identifier when positive, else the packed plate/MJD/fiber when MJD > 0,
// plate > 0 and fiber >= 0, else a generated one (GeneratedIdCounter);
// m_Z is the redshift when above -100000.
//
// The words after line 1 are the samples, at most 3900: each gives the
// float at its start, or the previous sample's value (0 for the first) when
// it does not start with one. They are reduced to the bins by
// DownsamplePairwise (487 bins, 3 passes); m_SamplesRead is their count / 8.
//
// REQUIRES: `spectrum` was just cleared (Spectrum::Clear); fields this
// reader does not set keep their values.
// Returns true when at least 8 samples were read and the record passes
// Spectrum::CheckConsistency. Allocates nothing; logs nothing.
bool LoadSpectrumFromText(Spectrum& spectrum, std::string_view text);

// The file the text reader reads for `path`: the path as it stands, when it
// ends in ".csv" (any case), opened read-only without waiting. Holds no file
// for any other path and when the open fails. What opened may be no regular
// file; LoadSpectrumFromTextFile then refuses it unread.
InputFile OpenTextSpectrumFile(const std::string& path);

// Clears `spectrum` and fills it from the whole of `file` (from its first
// byte), as LoadSpectrumFromText reads text whose lines each end in "\n"
// (CR LF read as one line end). Returns false, reading nothing, when `file`
// holds no file or no regular file (a FIFO, device or folder: a pipe's
// bytes would be another reader's to take); a read error ends the text
// early. Throws std::bad_alloc when the text does not fit in memory.
bool LoadSpectrumFromTextFile(const InputFile& file, Spectrum& spectrum);

#endif  // TARVEX_IMPORT_CSV_READER_H_
