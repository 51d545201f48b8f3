// The file the FITS reader reads for a spectrum name: chosen as CFITSIO's
// disk driver would choose it, opened once, checked through that open
// descriptor, and handed to CFITSIO by a path that leads to that very
// descriptor (or by a short-lived link to that path, for a file whose name
// tells CFITSIO how to unpack it), so that the file checked is the file
// read. Standard input is first copied into a memory file, so CFITSIO
// never reads the stream itself.
#ifndef TARVEX_IMPORT_FITS_INPUT_H_
#define TARVEX_IMPORT_FITS_INPUT_H_

#include <string>

#include "core/platform_input_file.h"
#include "core/platform_private_link.h"

class FitsInput {
 public:
  // Parses `name` (ParseFitsFileName) and opens its file, read-only and
  // without waiting:
  // - a local file: the root; when url_type is "file://" and the root
  //   cannot be opened, the first of root + ".gz", ".bz2", ".Z", ".z",
  //   ".zip", "-z", "-gz" that opens, the order in which CFITSIO tries
  //   them (not when the root as written is longer than CFITSIO's buffers
  //   allow a suffix for). A path that names something other than a
  //   regular file (a FIFO, device or folder) ends the search unopened, as
  //   CFITSIO's open would take it, and leaves the input unreadable. What
  //   opened is kept; it is readable only when it is a regular file (a
  //   FIFO swapped in after the look opens at once and is kept, unread).
  // - standard input ("-", "stdin"): the stream from its current position
  //   to its end, copied into a memory file as CFITSIO's standard-input
  //   driver would take it (leading bytes before "SIMPLE" dropped, a
  //   compressed stream kept as it is). Throws std::bad_alloc when memory
  //   or space for the copy runs out.
  // A refused name, a file that does not open, a stream that holds no FITS
  // file and a read error leave the input unreadable.
  explicit FitsInput(const std::string& name);
  FitsInput(const FitsInput&) = delete;
  FitsInput& operator=(const FitsInput&) = delete;

  // True when there is something for CFITSIO to read.
  bool readable() const { return !m_CfitsioName.empty(); }

  // url_type + "/proc/self/fd/N" + tail: the name to hand fits_open_file
  // when link_name() is "". "" when not readable.
  const std::string& cfitsio_name() const { return m_CfitsioName; }

  // CFITSIO's compressed-file drivers pick the unpacker by the file's name
  // as they are handed it (the root as written, "~" included, or the root
  // with the suffix that opened): LZW when it holds ".Z", else bzip2 when
  // it holds ".bz2". For such a local file whose first bytes are what that
  // unpacker reads ("\037\235", "BZ"), the name of the link that makes the
  // same choice and leads to the held file: "s.Z" or "s.bz2". "" for any
  // other file (and for standard input or when not readable):
  // "/proc/self/fd/N" leaves the choice to the file's bytes, as the name
  // did for gzip and zip, and reads a file that is not packed as it is. A
  // file packed otherwise than its name says is thus unpacked by its bytes
  // or refused, where the name's unpacker would misread it.
  const std::string& link_name() const { return m_LinkName; }

  // Sets `*name` to what fits_open_file is to be handed, and `*hdu_name`
  // to the same without the image section of the tail, which opens the
  // whole HDU that the section is cut from (`*name` itself when there is
  // no section). When link_name() is "", `*name` is cfitsio_name().
  // Otherwise `*link` is made: a folder of its own, under $TMPDIR when that is
  // an absolute path of at most 12 bytes of letters, digits, '/', '.', '_' and
  // '-' holding neither ".Z" nor ".bz2", under /tmp otherwise, and in it a link
  // named link_name() to "/proc/self/fd/N"; `*name` is then url_type + its path
  // + tail, and
  // `*hdu_name` the same with the tail less its section.
  // Remove `*link` as soon as fits_open_file returns: the compressed-file
  // drivers have unpacked the whole file into memory by then and never
  // open the name again. Returns false when the folder or the link cannot
  // be made (nothing is then left behind). REQUIRES: readable(); `*link`
  // holds no link.
  bool PrepareOpen(PrivateLink* link, std::string* name,
                   std::string* hdu_name) const;

  // True when the name led to a file of the file system that the run holds
  // open: the opened file (also when it turned out to be no regular file,
  // and so not readable), or the regular file standard input is read from.
  // Then identity() is that file's device and inode.
  bool has_identity() const { return m_HasIdentity; }
  FileIdentity identity() const { return m_Identity; }

 private:
  void OpenLocal(const std::string& name, const std::string& root);
  void CopyStandardInput();

  // The file CFITSIO reads: the opened file, or the memory copy.
  InputFile m_File;
  std::string m_CfitsioName;
  // The parts of the name that go around the path handed to CFITSIO.
  std::string m_UrlType;
  std::string m_Tail;
  std::string m_HduTail;
  std::string m_LinkName;
  bool m_HasIdentity = false;
  FileIdentity m_Identity;
};

#endif  // TARVEX_IMPORT_FITS_INPUT_H_
