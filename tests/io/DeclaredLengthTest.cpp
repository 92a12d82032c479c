// A FLAC or PCM file whose header states another length than its audio holds (a total that
// undercounts or overcounts, a size a recorder never filled in, block sizes the frames do not
// have, FLAC streams joined end to end) or a FLAC file whose STREAMINFO states another sample
// rate than its frames is read as far as it holds audio, at the rate of its frames, with the
// samples ffmpeg reads (but for a last FLAC frame cut off or damaged, whose place is silence, and
// joined streams, read whole as flac -d reads them), by the decode in order and by the editor's decode in blocks alike, and carries the damage notice. A PCM file whose data size the file holds ends there, whatever
// follows, and tags in front of it cost no frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::bytesOf;
using quar::testing::interleavedInOrder;
using quar::testing::TempFolder;
using quar::testing::withFlacTotal;
using quar::testing::writeBytes;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t sourceFrames = 132300;  // 3 s at 44.1 kHz

void putLE(Bytes& bytes, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void putBE(Bytes& bytes, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// The offset of the first chunk named `id` of a RIFF, RF64 or AIFF file (8-byte chunk headers).
size_t chunk(const Bytes& bytes, const char* id, bool bigEndian) {
  for (size_t at = 12; at + 8 <= bytes.size();) {
    if (std::memcmp(bytes.data() + at, id, 4) == 0) return at;
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size |= uint64_t{bytes[at + 4 + static_cast<size_t>(i)]} << (bigEndian ? 8 * (3 - i) : 8 * i);
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no " << id << " chunk";
  return 0;
}

// The offset of a W64 chunk whose GUID begins with `id` (24-byte headers, 8-byte aligned).
size_t w64Chunk(const Bytes& bytes, const char* id) {
  for (size_t at = 40; at + 24 <= bytes.size();) {
    if (std::memcmp(bytes.data() + at, id, 4) == 0) return at;
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= uint64_t{bytes[at + 16 + static_cast<size_t>(i)]} << (8 * i);
    at += (size + 7) & ~uint64_t{7};
  }
  ADD_FAILURE() << "no " << id << " chunk";
  return 0;
}

// FLAC files from sox have STREAMINFO right after "fLaC" and its block header.
constexpr size_t streamInfo = 8;

Bytes append(Bytes bytes, const Bytes& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// An APEv2 tag with one item, header and footer.
Bytes apeTag() {
  const std::string item = std::string("\x05\0\0\0\0\0\0\0Title\0Quiet", 19);
  Bytes tag;
  for (const uint32_t flags : {0xA0000000u, 0x80000000u}) {
    Bytes part(32);
    std::memcpy(part.data(), "APETAGEX", 8);
    putLE(part, 8, 2000, 4);
    putLE(part, 12, 32 + item.size(), 4);
    putLE(part, 16, 1, 4);
    putLE(part, 20, flags, 4);
    tag.insert(tag.end(), part.begin(), part.end());
    if (flags == 0xA0000000u) tag.insert(tag.end(), item.begin(), item.end());
  }
  return tag;
}

// An ID3v2 tag of padding before the file's bytes.
Bytes afterId3(const Bytes& bytes) {
  Bytes tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
  tagged.resize(tagged.size() + 100);
  return append(tagged, bytes);
}

// Two ID3v2 tags of padding before the file's bytes.
Bytes afterTwoId3(const Bytes& bytes) {
  Bytes tagged{'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0x50};  // 2000 bytes
  tagged.resize(tagged.size() + 2000);
  return afterId3(append(tagged, bytes));
}

// An ID3v2.4 tag with a footer (which its size does not count) before the file's bytes.
Bytes afterId3WithFooter(const Bytes& bytes) {
  Bytes tagged{'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 0x2C};  // 300 bytes
  tagged.resize(tagged.size() + 300);
  for (const uint8_t byte : Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 0x2C}) tagged.push_back(byte);
  return append(tagged, bytes);
}

// A W64 file with a chunk after its data (`between` bytes of junk before it), the RIFF size
// counting it.
Bytes withW64ListChunk(const Bytes& w64, const Bytes& between) {
  constexpr uint8_t listGuid[16] = {'l', 'i', 's', 't', 0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
  Bytes list(listGuid, listGuid + 16);
  const std::string text = "INFOINAMQuiet tone";
  list.resize(24 + text.size());
  putLE(list, 16, list.size(), 8);
  std::memcpy(list.data() + 24, text.data(), text.size());
  list.resize((list.size() + 7) & ~size_t{7});
  Bytes bytes = append(append(w64, between), list);
  putLE(bytes, 16, bytes.size(), 8);
  return bytes;
}

Bytes noise(size_t count) {
  Bytes bytes(count);
  uint32_t state = 12345;
  for (auto& byte : bytes) byte = static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24);
  return bytes;
}

// Copies of the first audio frame's header, each one a candidate for the last frame.
Bytes repeatedFrameHeaders(const Bytes& flac, size_t bytes) {
  const size_t at = quar::testing::flacAudioOffset(flac);
  const Bytes header(flac.begin() + static_cast<std::ptrdiff_t>(at), flac.begin() + static_cast<std::ptrdiff_t>(at) + 16);
  Bytes tail;
  while (tail.size() < bytes) tail.insert(tail.end(), header.begin(), header.end());
  return tail;
}

using Decoded = quar::testing::InterleavedDecode;

// The editor's decode: blocks from several threads, joined in frame order.
Decoded inBlocks(const std::filesystem::path& file) { return quar::testing::interleavedInBlocks(file, 4096); }

} // namespace

TEST(DeclaredLength, FilesAreReadAsFarAsTheyHoldAudio) {
  TempFolder folder;
  const auto wav = folder / "source.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", wav.string(), "synth", "3", "pinknoise", "gain", "-3"});
  const auto flacFile = folder / "source.flac";
  const auto aiffFile = folder / "source.aiff";
  const auto rf64File = folder / "source-rf64.wav";
  const auto w64File = folder / "source.w64";
  const auto cafFile = folder / "source.caf";
  quar::testing::sox({wav.string(), flacFile.string()});
  quar::testing::sox({wav.string(), aiffFile.string()});
  quar::testing::sox({wav.string(), cafFile.string()});
  quar::testing::ffmpeg({"-i", wav.string(), "-c:a", "pcm_s16le", "-rf64", "always", rf64File.string()});
  quar::testing::ffmpeg({"-i", wav.string(), "-c:a", "pcm_s16le", w64File.string()});
  const Bytes flac = bytesOf(flacFile), pcm = bytesOf(wav), aiff = bytesOf(aiffFile), rf64 = bytesOf(rf64File),
              w64 = bytesOf(w64File), caf = bytesOf(cafFile);
  const size_t data = chunk(pcm, "data", false), ds64 = chunk(rf64, "ds64", false);
  const size_t ssnd = chunk(aiff, "SSND", true), comm = chunk(aiff, "COMM", true);
  const size_t w64Data = w64Chunk(w64, "data");
  // CAF chunks follow the 8-byte file header: a 4-byte id and an 8-byte size.
  const std::string dataId = "data";
  const size_t cafData = static_cast<size_t>(std::search(caf.begin() + 8, caf.end(), dataId.begin(), dataId.end()) - caf.begin());

  struct Case {
    std::string name;
    Bytes bytes;
    // Where ffmpeg reads nothing of such a file, the source's samples are the reference.
    bool sourceIsReference;
    // The damage notice; none for a sound file.
    std::optional<DecodeDamage> damage;
    // The frame from which the file lost its audio, whose place is read as silence.
    std::optional<int64_t> silentFrom = std::nullopt;
    // The source read twice over is the reference: FLAC streams joined end to end, which flac -d
    // reads whole and ffmpeg in part.
    bool sourceTwice = false;
  };
  // Read whole: only the length the file states, `declared` frames, is wrong.
  const auto misstated = [](std::optional<int64_t> declared) {
    DecodeDamage damage;
    damage.declaredFrames = declared;
    damage.audioIntact = true;
    return damage;
  };
  // Audio lost or misread from frame `frame` on, the file declaring `declared` frames.
  const auto lostFrom = [](std::optional<int64_t> declared, int64_t frame) {
    DecodeDamage damage;
    damage.declaredFrames = declared;
    damage.firstDamageFrame = frame;
    return damage;
  };
  // A PCM file cut short: its size declares `declared` frames, its samples from `offset` on hold
  // fewer, after which audio is lost.
  const auto cut = [](const Bytes& bytes, size_t offset, int64_t declared) {
    DecodeDamage damage;
    damage.declaredFrames = declared;
    damage.firstDamageFrame = static_cast<int64_t>((bytes.size() - offset) / 4);
    return damage;
  };
  // Every frame read, the file stating no length (a size never filled in).
  DecodeDamage unstated;
  unstated.audioIntact = true;
  const std::optional<DecodeDamage> sound;
  auto flacCase = [&](std::string name, Bytes bytes, std::optional<DecodeDamage> damage) {
    return Case{std::move(name) + ".flac", std::move(bytes), false, damage};
  };
  auto edited = [](Bytes bytes, auto edit) {
    edit(bytes);
    return bytes;
  };
  const Bytes undercounting = withFlacTotal(flac, sourceFrames / 2);
  // The stream is of one block size, which STREAMINFO states: its last frame starts here.
  const int64_t blockSize = flac[streamInfo] << 8 | flac[streamInfo + 1];
  const int64_t lastFrame = (sourceFrames - 1) / blockSize * blockSize;
  // Where that frame begins: its header's sync code and, the stream numbering fewer than 128
  // frames, its number in one byte.
  size_t lastFrameAt = flac.size() - 5;
  while (lastFrameAt > 0 && (flac[lastFrameAt] != 0xFF || flac[lastFrameAt + 1] != 0xF8 ||
                             flac[lastFrameAt + 4] != lastFrame / blockSize))
    --lastFrameAt;
  ASSERT_GT(lastFrameAt, 0u);
  // Read whole at the frames' rate, where STREAMINFO states `rate` and the right total.
  const auto misstatedRate = [&](double rate) {
    DecodeDamage damage = misstated(sourceFrames);
    damage.statedSampleRate = rate;
    return damage;
  };
  // STREAMINFO's sample rate is its bytes 10 to 12, the high 20 bits.
  const auto statingRate = [&](Bytes bytes, uint64_t rate) {
    putBE(bytes, streamInfo + 10, rate << 4 | (bytes[streamInfo + 12] & 0xF), 3);
    return bytes;
  };
  const std::vector<Case> cases{
      flacCase("intact", flac, sound),
      flacCase("total-unknown", withFlacTotal(flac, 0), sound),
      flacCase("undercount-ape-tag", append(undercounting, apeTag()), misstated(sourceFrames / 2)),
      flacCase("undercount-unknown-bytes", append(undercounting, noise(3000)), misstated(sourceFrames / 2)),
      flacCase("undercount-after-id3", afterId3(append(undercounting, noise(3000))), misstated(sourceFrames / 2)),
      // A last frame cut off, or whose CRC fails: its place is kept (ffmpeg drops a cut frame and reads
      // one whose CRC fails as it is).
      {"undercount-last-frame-cut.flac", Bytes(undercounting.begin(), undercounting.end() - 10), true,
       lostFrom(sourceFrames / 2, lastFrame), lastFrame},
      {"undercount-last-frame-crc.flac", edited(undercounting, [](Bytes& b) { b.back() ^= 0x5A; }), true,
       lostFrom(sourceFrames / 2, lastFrame), lastFrame},
      // Without frame sizes in STREAMINFO, the whole tail is searched for the last frame. ffmpeg gives up on the
      // tail's decode errors.
      {"undercount-fake-headers.flac",
       append(edited(undercounting, [](Bytes& b) { putBE(b, streamInfo + 4, 0, 6); }), repeatedFrameHeaders(flac, 64 << 10)),
       true, misstated(sourceFrames / 2)},
      // A total beyond the last frame, which no byte shows a loss after, whether that frame is
      // shorter than the others or of the full block size (the file cut after it): only misstated.
      flacCase("overcount", withFlacTotal(flac, sourceFrames * 10), misstated(sourceFrames * 10)),
      flacCase("overcount-by-one", withFlacTotal(flac, sourceFrames + 1), misstated(sourceFrames + 1)),
      flacCase("overcount-after-a-whole-frame", Bytes(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(lastFrameAt)),
               misstated(sourceFrames)),
      flacCase("total-beyond-the-file", withFlacTotal(flac, (uint64_t{1} << 36) - 1), misstated(std::nullopt)),
      flacCase("block-sizes-65535", edited(flac, [](Bytes& b) { putBE(b, streamInfo, 0xFFFFFFFF, 4); }), sound),
      // Every frame header states 44.1 kHz.
      flacCase("rate-8000", statingRate(flac, 8000), misstatedRate(8000)),
      flacCase("rate-1", statingRate(flac, 1), misstatedRate(1)),
      flacCase("rate-655350", statingRate(flac, 655350), misstatedRate(655350)),
      // ffmpeg refuses a rate of 0.
      {"rate-0-undercount.flac", statingRate(undercounting, 0), true, misstated(sourceFrames / 2)},
      // Two streams of one format joined end to end: read on into the second past its marker and
      // metadata, with the note that the first's STREAMINFO states less.
      {"joined.flac", append(flac, flac), true, misstated(sourceFrames), std::nullopt, true},
      {"two-id3-tags.flac", afterTwoId3(flac), true, sound},
      {"intact.wav", pcm, false, sound},
      {"data-size-0.wav", edited(pcm, [&](Bytes& b) { putLE(b, data + 4, 0, 4); }), false, unstated},
      {"data-and-riff-size-0.wav", edited(pcm, [&](Bytes& b) { putLE(b, data + 4, 0, 4), putLE(b, 4, 0, 4); }), false,
       unstated},
      {"data-size-0-partial-frame.wav", append(edited(pcm, [&](Bytes& b) { putLE(b, data + 4, 0, 4); }), {1, 2, 3}),
       false, unstated},
      {"data-size-ffffffff.wav", edited(pcm, [&](Bytes& b) { putLE(b, data + 4, 0xFFFFFFFF, 4); }), false, unstated},
      // Less than a frame.
      {"data-size-3.wav", edited(pcm, [&](Bytes& b) { putLE(b, data + 4, 3, 4); }), true, unstated},
      {"cut.wav", Bytes(pcm.begin(), pcm.end() - 1001), false,
       cut(Bytes(pcm.begin(), pcm.end() - 1001), data + 8, sourceFrames)},
      {"id3-tag.wav", afterId3(pcm), true, sound},
      {"two-id3-tags.wav", afterTwoId3(pcm), true, sound},
      {"id3-tag-with-footer.wav", afterId3WithFooter(pcm), true, sound},
      {"data-size-0.rf64", edited(rf64, [&](Bytes& b) { putLE(b, ds64 + 16, 0, 8); }), true, unstated},
      {"data-size-all-ones.rf64", edited(rf64, [&](Bytes& b) { putLE(b, ds64 + 16, ~uint64_t{0}, 8); }), true, unstated},
      {"data-size-0.w64", edited(w64, [&](Bytes& b) { putLE(b, w64Data + 16, 0, 8); }), true, unstated},
      {"data-size-all-ones.w64", edited(w64, [&](Bytes& b) { putLE(b, w64Data + 16, ~uint64_t{0}, 8); }), true, unstated},
      {"chunk-after-data.w64", withW64ListChunk(w64, {}), false, sound},
      {"junk-after-data.w64", append(w64, noise(64 << 10)), true, sound},
      {"junk-and-chunk-after-data.w64", withW64ListChunk(w64, noise(3000)), true, sound},
      {"cut.w64", Bytes(w64.begin(), w64.end() - 1001), false,
       cut(Bytes(w64.begin(), w64.end() - 1001), w64Data + 24, sourceFrames)},
      {"sound-size-0.aiff", edited(aiff, [&](Bytes& b) { putBE(b, ssnd + 4, 8, 4), putBE(b, comm + 10, 0, 4); }), true,
       unstated},
      {"sound-size-ffffffff.aiff", edited(aiff, [&](Bytes& b) { putBE(b, ssnd + 4, 0xFFFFFFFF, 4); }), true, unstated},
      {"cut.aiff", Bytes(aiff.begin(), aiff.end() - 1001), false,
       cut(Bytes(aiff.begin(), aiff.end() - 1001), ssnd + 16, sourceFrames)},
      {"id3-tag.aiff", afterId3(aiff), true, sound},
      {"two-id3-tags.aiff", afterTwoId3(aiff), true, sound},
      {"id3-tag-with-footer.aiff", afterId3WithFooter(aiff), true, sound},
      // A CAF data chunk counts a 4-byte edit count before its samples; -1 is its size for samples
      // that run to the end of the file.
      {"intact.caf", caf, true, sound},
      {"data-size-minus-1.caf", edited(caf, [&](Bytes& b) { putBE(b, cafData + 4, ~uint64_t{0}, 8); }), true, unstated},
      {"data-size-0.caf", edited(caf, [&](Bytes& b) { putBE(b, cafData + 4, 0, 8); }), true, unstated},
      {"data-size-4.caf", edited(caf, [&](Bytes& b) { putBE(b, cafData + 4, 4, 8); }), true, unstated},
      {"data-size-7.caf", edited(caf, [&](Bytes& b) { putBE(b, cafData + 4, 7, 8); }), true, unstated},
      {"cut.caf", Bytes(caf.begin(), caf.end() - 1001), false,
       cut(Bytes(caf.begin(), caf.end() - 1001), cafData + 16, sourceFrames)},
  };

  std::vector<std::filesystem::path> files, references{wav};
  for (const Case& c : cases) {
    files.push_back(folder / c.name);
    writeBytes(files.back(), c.bytes);
    if (!c.sourceIsReference) references.push_back(files.back());
  }
  const std::vector<std::vector<float>> ffmpeg = quar::testing::ffmpegSamples(references);
  for (size_t i = 0, next = 1; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<float> reference = ffmpeg[c.sourceIsReference ? 0 : next++];
    if (c.sourceTwice) {
      const std::vector<float> once = reference;
      reference.insert(reference.end(), once.begin(), once.end());
    }
    if (c.silentFrom) std::fill(reference.begin() + *c.silentFrom * 2, reference.end(), 0.0f);
    ASSERT_FALSE(reference.empty());
    for (const auto& [path, decode] : {std::pair{"in order", &interleavedInOrder}, std::pair{"in blocks", &inBlocks}}) {
      SCOPED_TRACE(path);
      Decoded decoded;
      try {
        decoded = decode(files[i]);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      EXPECT_EQ(decoded.info.decoderName, "Native");
      EXPECT_EQ(decoded.info.sampleRate, 44100);
      EXPECT_EQ(decoded.info.frameCount * 2, static_cast<int64_t>(reference.size()));
      EXPECT_TRUE(decoded.interleaved == reference) << "the samples differ";
      EXPECT_EQ(decoded.info.damage, c.damage);
    }
  }
}

// A data chunk that states no samples and is followed by another chunk is empty: what follows is
// not audio.
TEST(DeclaredLength, AnEmptyDataChunkBeforeAnotherChunkHoldsNoAudio) {
  TempFolder folder;
  const auto file = folder / "empty.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", file.string(), "trim", "0", "0"});
  const Bytes list{'L', 'I', 'S', 'T', 16, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'T', 'o', 'n', 'e'};
  writeBytes(file, append(bytesOf(file), list));
  const AudioDecoder::Decoded decoded = AudioDecoder::decodeToArrays(file);
  EXPECT_EQ(decoded.info.frameCount, 0);
  EXPECT_FALSE(decoded.info.damage);
}

// An ADPCM WAV whose last block is cut short (its data size stating part of a block, as encoders
// write a take's end) holds the frames of that part, no more and no fewer: libsndfile decodes such
// an IMA block whole and leaves such an MS block out. Each is read as ffmpeg reads it.
TEST(DeclaredLength, AnAdpcmWavEndsWithinItsLastBlock) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  quar::testing::sox({"-R", "-n", "-r", "8000", "-c", "2", "-b", "16", source.string(), "synth", "1", "pinknoise",
                      "gain", "-6"});
  for (const char* codec : {"adpcm_ima_wav", "adpcm_ms"}) {
    SCOPED_TRACE(codec);
    const auto whole = folder / (std::string(codec) + ".wav");
    quar::testing::ffmpeg({"-i", source.string(), "-c:a", codec, whole.string()});
    Bytes bytes = bytesOf(whole);
    const size_t fmt = chunk(bytes, "fmt ", false);
    const size_t blockAlign = bytes[fmt + 20] | size_t{bytes[fmt + 21]} << 8;
    const size_t data = chunk(bytes, "data", false);
    // Four whole blocks and a little over half of the fifth.
    const size_t dataBytes = 4 * blockAlign + blockAlign / 2 + 9;
    ASSERT_GT(bytes.size(), data + 8 + 5 * blockAlign);
    bytes.resize(data + 8 + dataBytes);
    if (dataBytes & 1) bytes.push_back(0);
    putLE(bytes, data + 4, dataBytes, 4);
    putLE(bytes, 4, bytes.size() - 8, 4);
    const auto cut = folder / (std::string(codec) + "-cut.wav");
    writeBytes(cut, bytes);

    const quar::testing::InterleavedDecode decoded = interleavedInOrder(cut);
    const std::vector<float> reference = quar::testing::ffmpegSamples(cut);
    EXPECT_EQ(decoded.info.frameCount, std::ssize(reference) / 2);
    EXPECT_FALSE(decoded.info.damage);
    ASSERT_EQ(decoded.interleaved.size(), reference.size());
    float largest = 0;
    for (size_t i = 0; i < reference.size(); ++i) largest = std::max(largest, std::abs(decoded.interleaved[i] - reference[i]));
    EXPECT_LT(largest, 1e-3f);
  }
}

// An AIFF whose sound chunk's size states nothing (sox's placeholders for a stream it could not go
// back to, a size smaller than the chunk's own offset and block size fields) is read to its last
// whole frame; a frame count in COMM that no placeholder states and that the bytes do not reach
// tells the loss, as a file cut short.
TEST(DeclaredLength, AnAiffSoundSizeThatStatesNothingLeavesTheLengthToCommAndTheBytes) {
  TempFolder folder;
  // 800 frames of a tone from sox; its sound chunk and COMM chunk offsets.
  const auto aiffOf = [&](int channels, int bits) {
    const auto file = folder / ("source-" + std::to_string(channels) + "-" + std::to_string(bits) + ".aiff");
    quar::testing::sox({"-n", "-r", "48000", "-c", std::to_string(channels), "-b", std::to_string(bits), file.string(),
                        "synth", "800s", "sine", "440", "gain", "-3"});
    return bytesOf(file);
  };
  // The sizes sox writes before the audio, patched at its end: as many frames as 0x7F000000 bytes
  // hold whole, in COMM, in SSND and in FORM.
  const auto soxPlaceholders = [](Bytes bytes, int64_t frameBytes) {
    const size_t comm = chunk(bytes, "COMM", true), ssnd = chunk(bytes, "SSND", true);
    const uint64_t frames = 0x7F000000 / static_cast<uint64_t>(frameBytes);
    putBE(bytes, comm + 10, frames, 4);
    putBE(bytes, ssnd + 4, 8 + frames * static_cast<uint64_t>(frameBytes), 4);
    putBE(bytes, 4, 0x7F000000 + ssnd + 16 - 12, 4);
    return bytes;
  };
  const auto soundSize = [](Bytes bytes, uint64_t size) {
    putBE(bytes, chunk(bytes, "SSND", true) + 4, size, 4);
    return bytes;
  };
  const auto cutAt = [](Bytes bytes, int64_t frames, int64_t frameBytes) {
    bytes.resize(chunk(bytes, "SSND", true) + 16 + static_cast<size_t>(frames * frameBytes));
    return bytes;
  };
  const Bytes stereo16 = aiffOf(2, 16), mono24 = aiffOf(1, 24);
  // Samples whose first bytes read as the header of an 8-byte chunk "ABCD".
  Bytes chunkLike = stereo16;
  const size_t samples = chunk(chunkLike, "SSND", true) + 16;
  for (size_t i = 0; i < 8; ++i) chunkLike[samples + i] = static_cast<uint8_t>("ABCD\0\0\0\x08"[i]);

  DecodeDamage unstated;
  unstated.audioIntact = true;
  const auto lostFrom = [](int64_t frame) {
    DecodeDamage damage;
    damage.declaredFrames = 800;
    damage.firstDamageFrame = frame;
    return damage;
  };
  const struct Case {
    std::string name;
    Bytes bytes;
    Bytes reference;  // the same samples under sizes that state them
    int64_t frames;
    std::optional<DecodeDamage> damage;
  } cases[] = {
      {"sox-placeholders-stereo-16", soxPlaceholders(stereo16, 4), stereo16, 800, unstated},
      {"sox-placeholders-mono-24", soxPlaceholders(mono24, 3), mono24, 800, unstated},
      {"sox-placeholders-cut", soxPlaceholders(cutAt(stereo16, 300, 4), 4), stereo16, 300, unstated},
      {"sound-size-0-chunk-like-samples", soundSize(chunkLike, 0), chunkLike, 800, unstated},
      {"sound-size-0-cut", cutAt(soundSize(stereo16, 0), 300, 4), stereo16, 300, lostFrom(300)},
      {"sound-size-0-no-samples", cutAt(soundSize(stereo16, 0), 0, 4), stereo16, 0, lostFrom(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / (c.name + ".aiff"), reference = folder / (c.name + "-reference.aiff");
    writeBytes(file, c.bytes);
    writeBytes(reference, c.reference);
    std::vector<float> expected = interleavedInOrder(reference).interleaved;
    expected.resize(expected.size() / 800 * static_cast<size_t>(c.frames));
    for (const auto& [path, decode] : {std::pair{"in order", &interleavedInOrder}, std::pair{"in blocks", &inBlocks}}) {
      SCOPED_TRACE(path);
      const Decoded decoded = decode(file);
      EXPECT_EQ(decoded.info.frameCount, c.frames);
      EXPECT_TRUE(decoded.interleaved == expected) << "the samples differ";
      EXPECT_EQ(decoded.info.damage, c.damage);
    }
  }
}
