// Which local file CFITSIO opens for a spectrum file name written in its
// extended file-name syntax, and whether the FITS reader takes the name at
// all. The FITS reader looks at that file before it opens anything, and the
// run's file checks compare it with the outputs and the store logs.
#ifndef TARVEX_IMPORT_FITS_FILE_NAME_H_
#define TARVEX_IMPORT_FITS_FILE_NAME_H_

#include <cstddef>
#include <string>

// A spectrum file name in CFITSIO's extended file-name syntax, split into
// the parts the FITS reader uses, or refused.
struct FitsFileName {
  // False when the FITS reader refuses the name without opening anything:
  // CFITSIO cannot parse it; it asks for a copy to be written
  // ("in.fit(out.fit)", with or without '!'); it names a network, shared-
  // memory or other non-local source ("http://", "ftp://", "root://",
  // "shmem://", "mem://", ...), an IRAF ".imh" file (whose pixel file is
  // named inside it), a raw binary array, or a "~user" home folder; it
  // carries a row filter (an image section such as "[1:3900,*]" is fine),
  // a binning, column, pixel or compression directive, or an HDU chosen
  // by a row expression (their expressions may read further files); it
  // begins with "stdin" and goes on ("stdin.csv", "stdin[1]"), which
  // CFITSIO takes for standard input; or the local file CFITSIO would open
  // is not a regular file (a FIFO, device or folder).
  bool accepted = false;
  // True for standard input: "-", bare or followed by an HDU ("-[1]"), or
  // "stdin" (any case) alone. `file` is then "".
  bool standard_input = false;
  // The local file CFITSIO opens: the root file of the name ("a.fit" for
  // "a.fit[1]", "file://a.fit", "a.fit+1", " a.fit"; "~/" stands for $HOME
  // as in CFITSIO), or, when no file has that name, the first of root +
  // ".gz", ".bz2", ".Z", ".z", ".zip", "-z", "-gz" that exists, the order
  // in which CFITSIO tries them. Set whenever the name is accepted and is
  // not standard input, and also when it is refused only because this file
  // is no regular file; "" otherwise.
  std::string file;
  // "file://" (also for a plain path), "compress://" or "compressmem://".
  std::string url_type;
  // The path of the root file as CFITSIO's disk driver would open it
  // ("~/" replaced by $HOME when set), without any tail.
  std::string root;
  // What follows the root, as CFITSIO is to be handed it after the root:
  // "" , "+1", "[1]", "[SPECTRUM]", "[SPECTRUM,2]", "[1:3900,1:4]",
  // "[1][1:3900,*]" ... Every part fits CFITSIO's buffers, and it stays so
  // when the root is replaced by a path of up to kMaxSubstituteRootBytes.
  std::string tail;
};

// Bytes of the path that the FITS reader may put in place of `root`
// ("/proc/self/fd/N") when it hands url_type + that path + tail to CFITSIO.
inline constexpr std::size_t kMaxSubstituteRootBytes = 32;

// Parses `name` by a grammar of the accepted shapes. Looks at no file and
// calls no CFITSIO function, so that no CFITSIO parser ever sees a name
// that overflows its buffers.
FitsFileName ParseFitsFileName(const std::string& name);

// Resolves `name` as the FITS reader hands it to fits_open_file. Looks at
// files without opening them.
FitsFileName ResolveFitsFileName(const std::string& name);

#endif  // TARVEX_IMPORT_FITS_FILE_NAME_H_
