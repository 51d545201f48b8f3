// bzip2-compressed bytes for tests, made with libbz2 when the build found
// it (TARVEX_TEST_HAVE_BZIP2); tests that need them skip otherwise.
#ifndef TARVEX_TESTS_BZIP2_FIXTURE_H_
#define TARVEX_TESTS_BZIP2_FIXTURE_H_

#include <string>

#ifdef TARVEX_TEST_HAVE_BZIP2
#include <bzlib.h>
#endif

// True when Bzip2Bytes can compress.
inline constexpr bool kHaveBzip2 =
#ifdef TARVEX_TEST_HAVE_BZIP2
    true;
#else
    false;
#endif

// Sets `*packed` to `bytes` compressed as by `bzip2`. Returns false when
// libbz2 is not there or fails.
inline bool Bzip2Bytes(const std::string& bytes, std::string* packed) {
#ifdef TARVEX_TEST_HAVE_BZIP2
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) return false;
  stream.next_in = const_cast<char*>(bytes.data());
  stream.avail_in = static_cast<unsigned int>(bytes.size());
  packed->clear();
  char chunk[65536];
  int rc = BZ_RUN_OK;
  do {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    rc = BZ2_bzCompress(&stream, BZ_FINISH);
    packed->append(chunk, sizeof(chunk) - stream.avail_out);
  } while (rc == BZ_FINISH_OK);
  BZ2_bzCompressEnd(&stream);
  return rc == BZ_STREAM_END;
#else
  (void)bytes;
  (void)packed;
  return false;
#endif
}

#endif  // TARVEX_TESTS_BZIP2_FIXTURE_H_
