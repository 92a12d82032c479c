// The format probe: what a file is, described from its head as the open panel and a document's
// first look do (AudioDecoder::probe, without the FFmpeg tools), whichever reader takes the bytes.
// Whatever the bytes, a description or a QuarError; anything else is a fault.
#include <cstddef>
#include <cstdint>

#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quar;
  const fuzz::MemoryFile file(data, size);
  try {
    AudioDecoder::probe(file.path(), FFmpegTools{});
  } catch (const QuarError&) {
  }
  return 0;
}
