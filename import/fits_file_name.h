// The spectrum file names that the FITS reader takes, written in CFITSIO's
// extended file-name syntax: a grammar of the accepted shapes, split into
// the parts the reader uses, whose every part fits CFITSIO's fixed buffers.
// A name outside the grammar is refused before any CFITSIO parser sees it.
#ifndef TARVEX_IMPORT_FITS_FILE_NAME_H_
#define TARVEX_IMPORT_FITS_FILE_NAME_H_

#include <cstddef>
#include <string>

// A spectrum file name in CFITSIO's extended file-name syntax, split into
// the parts the FITS reader uses, or refused.
struct FitsFileName {
  // False when the FITS reader refuses the name unopened (any shape outside
  // the grammar, or a part longer than CFITSIO's buffers hold).
  bool accepted = false;
  // True for standard input: "-" or "stdin" (any case), bare or followed by
  // a tail ("-[1]"). `url_type` and `root` are then "".
  bool standard_input = false;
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
  // `tail` without its image section: the part that only chooses the HDU
  // ("", "+1", "[1]", "[SPECTRUM,2]"). Equal to `tail` when it holds no
  // section.
  std::string hdu_tail;
};

// Bytes of the path that the FITS reader may put in place of `root`
// ("/proc/self/fd/N") when it hands url_type + that path + tail to CFITSIO.
inline constexpr std::size_t kMaxSubstituteRootBytes = 32;

// Parses `name` by a grammar of the accepted shapes. Looks at no file and
// calls no CFITSIO function, so that no CFITSIO parser ever sees a name
// that overflows its buffers.
//
// Leading blanks are skipped, as CFITSIO skips them; what follows, the
// name, is at most 1,024 bytes (CFITSIO's file-name buffer) and holds no
// NUL. It is standard input ("-", or "stdin" in any case, followed by
// blanks only before the tail), or an optional url type ("file://",
// "file:", "compress://", "compressmem://") and a root, the path, followed
// by a tail. The root ends where CFITSIO ends it: at the first '[' unless
// parentheses enclose an output file (refused), with its trailing blanks
// dropped and a "+n" of up to 5 digits at its end taken for the HDU. It
// may hold any other bytes, is 1 to 1,019 bytes long, also after "~/" is
// replaced by $HOME (so that CFITSIO's compressed names of it fit its
// 1,023-byte path), and may not begin with '[' or hold ":[" (VMS folders),
// end in ".imh" (IRAF), or begin with "~" other than "~/". The tail is
//   ""  |  "+n"  |  "+n" section  |  hdu  |  hdu section  |  section
// hdu:      "[" number "]", 0 to 99999 in at most 5 digits; or
//           "[" name "]", "[" name "," extver "]",
//           "[" name "," extver "," type "]": a name of a letter or '_'
//           then letters, digits, '_', '.', '-' and inner blanks, at most
//           70 bytes with the blanks after it (CFITSIO's EXTNAME buffer),
//           that CFITSIO takes for an HDU name (not a raw-array, binning,
//           pixel, column or compression directive or a filter); an extver
//           of at most 9 digits; a type word of up to 8 letters beginning
//           with b, t, a or i (any case). Blanks may stand around each.
// section:  "[" range ("," range){0,3} "]": range "*", "-*" or "a:b",
//           each optionally followed by ":step"; a and b are 0 to
//           2147483647, step 1 to 2147483647, in at most 10 digits each.
//           Blanks may follow '[', ',' and ':' and precede ']', nowhere
//           else (CFITSIO would read another range than written).
// The tail is at most 978 bytes, so that "compressmem://", a substitute
// root of kMaxSubstituteRootBytes and the tail stay within CFITSIO's
// 1,024 bytes. Every other shape is refused: output files, other url
// types (network, memory, standard streams as urls, "FILE://" ...), raw
// arrays, row filters, binning, column, pixel and compression directives,
// an image in a table cell ("[hdu; column(row)]"), names that begin with
// "stdin" and go on ("stdin.csv").
//
// The grammar bounds the numbers of a section, not the image they apply
// to: where the first range takes the axis whole ("*", "-*", or an end of
// 0), CFITSIO sizes its row buffer from the file's NAXIS1 (NAXIS1 times the
// pixel's bytes, in a long). Whoever hands such a tail to CFITSIO checks
// first that this product stays below 2^63, or the size wraps and the copy
// overflows the buffer.
FitsFileName ParseFitsFileName(const std::string& name);

#endif  // TARVEX_IMPORT_FITS_FILE_NAME_H_
