// The FITS spectrum reader: a spectrum image read through CFITSIO from the
// file a FitsInput holds. Spectrum::LoadFromFITS (declared in
// core/spectrum.h) opens the FitsInput for a name and reads it with this.
#ifndef TARVEX_IMPORT_FITS_READER_H_
#define TARVEX_IMPORT_FITS_READER_H_

#include "core/spectrum.h"
#include "import/fits_input.h"

// Fills `spectrum` from the image in `input`: row 1 of a 32-bit float image
// of 2 axes (at least 3 samples a row, at least 4 rows) is the flux, row 4
// the bad-sample mask, MJD, PLATEID, FIBERID, Z and SPEC_CLN the header.
// Returns true when the record holds a usable spectrum (more than 243 bins'
// worth of samples, Spectrum::CheckConsistency); false when `input` is not
// readable, when the link it must be handed on by cannot be made
// (FitsInput::PrepareOpen), or when the file is no such spectrum (also a
// packed file that CFITSIO unpacks to nothing and then calls a want of
// memory). Throws std::bad_alloc when an allocation inside CFITSIO failed,
// so that a good spectrum is never called unreadable for want of memory.
// Leaves no CFITSIO message behind.
bool LoadSpectrumFromFits(const FitsInput& input, Spectrum& spectrum);

#endif  // TARVEX_IMPORT_FITS_READER_H_
