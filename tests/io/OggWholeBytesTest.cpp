// Ogg files whose bytes show no loss (every page's checksum right, every page there) read as
// libvorbis's own reader (libvorbisfile) reads them, packet after packet in the order of the
// bytes, with no damage notice, whatever their granule positions, sequence numbers and flags say.
// Audio on the page that ends the headers, which libvorbisfile skips, is kept in front. An empty
// Opus packet whose time the granule positions show missing is that time of silence, with the
// damage notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"
#include "io/OggPages.h"

using namespace quar;
using quar::testing::OggPacketParts;
using quar::testing::OggPageParts;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::writeBytes;

namespace {

using Channels = std::vector<std::vector<float>>;

// Whether two readings hold the same frames, sample for sample or within `tolerance`.
::testing::AssertionResult sameSamples(const Channels& a, const Channels& b, float tolerance = 0) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " channels against " << b.size();
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size())
      return ::testing::AssertionFailure() << a[c].size() << " frames against " << b[c].size();
    const auto [mine, theirs] = std::mismatch(a[c].begin(), a[c].end(), b[c].begin(),
                                              [&](float x, float y) { return std::fabs(x - y) <= tolerance; });
    if (mine != a[c].end())
      return ::testing::AssertionFailure() << "channel " << c << " differs from frame " << (mine - a[c].begin())
                                           << ": " << *mine << " against " << *theirs;
  }
  return ::testing::AssertionSuccess();
}

// A stereo 48000 Hz file of `frames` frames of noise, encoded by ffmpeg with `options` and paged
// as it pages them (about a second a page, unless the options say otherwise).
std::filesystem::path encodedFile(const TempFolder& folder, int64_t frames, const std::string& name,
                                  const std::vector<std::string>& options) {
  const auto source = folder / (name + ".wav");
  quar::testing::sox({"-r", "48000", "-c", "2", "-b", "16", "-n", source.string(), "synth",
                      std::to_string(frames) + "s", "pinknoise", "vol", "0.5"});
  const auto file = folder / name;
  std::vector<std::string> encode{"-i", source.string()};
  encode.insert(encode.end(), options.begin(), options.end());
  encode.push_back(file.string());
  quar::testing::ffmpeg(encode);
  return file;
}

std::filesystem::path vorbisFile(const TempFolder& folder, int64_t frames, const std::string& name = "sound.ogg") {
  return encodedFile(folder, frames, name, {"-c:a", "libvorbis"});
}


// A page of stream `serial` numbered `sequence` that holds `packets`, each whole.
OggPageParts pageHolding(const std::vector<std::vector<uint8_t>>& packets, int64_t granule, uint32_t serial,
                         uint32_t sequence) {
  OggPageParts page;
  page.serial = serial;
  page.sequence = sequence;
  page.granule = granule;
  for (const std::vector<uint8_t>& data : packets) {
    for (size_t at = 0;; at += 255) {
      const size_t size = std::min<size_t>(255, data.size() - at);
      page.lacing.push_back(static_cast<uint8_t>(size));
      page.body.insert(page.body.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + size));
      if (size < 255) break;
    }
  }
  EXPECT_LE(page.lacing.size(), 255u);
  return page;
}

// The packets of a file laid on pages anew: the identification header's page as it was, then a
// page for each entry of `ends` holding the packets up to that index (from the comment header
// on, each packet whole), every page with the granule `granule` gives for its index and the
// last one flagging the end.
std::vector<OggPageParts> pagesOfPackets(const std::vector<uint8_t>& bytes, const std::vector<size_t>& ends,
                                         const std::function<int64_t(size_t page, size_t last)>& granule) {
  const std::vector<OggPageParts> original = quar::testing::oggPagesOf(bytes);
  const std::vector<OggPacketParts> packets = quar::testing::oggPacketsOf(bytes);
  std::vector<OggPageParts> pages{original.front()};
  size_t next = 1;
  for (size_t p = 0; p < ends.size(); ++p) {
    std::vector<std::vector<uint8_t>> held;
    for (; next < ends[p]; ++next) held.push_back(packets[next].data);
    pages.push_back(pageHolding(held, granule(p, ends[p] - 1), original.front().serial,
                                static_cast<uint32_t>(pages.size())));
    pages.back().flags = p + 1 == ends.size() ? 4 : 0;
  }
  return pages;
}

// The reading in order and in blocks.
struct Readings {
  AudioDecoder::Decoded inOrder;
  Channels blocks;
};

Readings readBoth(const std::filesystem::path& file) {
  AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
  Channels blocks = quar::testing::decodeJoined(file, 4096).channels;
  return {std::move(inOrder), std::move(blocks)};
}

Channels framesFrom(const Channels& channels, int64_t from) {
  Channels rest;
  for (const auto& channel : channels) rest.emplace_back(channel.begin() + from, channel.end());
  return rest;
}

// The file read natively, in order and in blocks, as `reference` reads it: the same frames and
// samples, with at most the note that it states another length.
void expectReadAs(const std::filesystem::path& file, const quar::testing::OggReading& reference) {
  const Readings reading = readBoth(file);
  EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
  const auto& damage = reading.inOrder.info.damage;
  EXPECT_TRUE(!damage || (damage->audioIntact && !damage->firstDamageFrame));
  EXPECT_EQ(reading.inOrder.info.frameCount, std::ssize(reference.channels.front()));
  EXPECT_TRUE(sameSamples(reading.inOrder.channels, reference.channels));
  EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
}

} // namespace

// The first audio packet on the setup header's page, every granule position short by the frames
// the first two audio packets give (as real encoders write it): the first granule trims exactly the
// audio that libvorbisfile does not give. The reading is libvorbisfile's, with no notice.
TEST(OggWholeBytes, AudioOnTheSetupPageWithAStartTrim) {
  TempFolder folder;
  const auto sound = vorbisFile(folder, 120000);
  const std::vector<uint8_t> bytes = bytesOf(sound);
  const std::vector<OggPacketParts> packets = quar::testing::oggPacketsOf(bytes);
  // Packets: 0 identification, 1 comment, 2 setup, 3 first audio (no frames), 4 ...
  std::vector<size_t> ends{4};
  for (size_t end = 4 + 40; end < packets.size(); end += 40) ends.push_back(end);
  ends.push_back(packets.size());
  const int64_t front = packets[4].granule;  // the frames the first two audio packets give
  const auto pages = pagesOfPackets(bytes, ends, [&](size_t page, size_t last) -> int64_t {
    if (page == 0) return 0;
    return packets[last].granule - front;
  });
  const auto file = folder / "setup-page.ogg";
  writeBytes(file, quar::testing::oggFileBytes(pages));

  const quar::testing::OggReading reference = quar::testing::vorbisFileReading(file);
  const Readings reading = readBoth(file);
  const AudioFileInfo& info = reading.inOrder.info;
  EXPECT_EQ(info.decoderName, "Native");
  EXPECT_FALSE(info.damage);
  ASSERT_EQ(info.frameCount, std::ssize(reference.channels.front()));
  EXPECT_TRUE(sameSamples(reading.inOrder.channels, reference.channels));
  EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
}

// The end flagged on the last eight pages, one of which states the granule position of the page
// before it: libvorbis ends the stream at each flagged page's granule position, trimming that
// page's last packet off, and goes on. The reading is libvorbisfile's, with at most the note that
// the file states another length.
TEST(OggWholeBytes, TheEndFlaggedOnTheLastPages) {
  TempFolder folder;
  const auto sound = vorbisFile(folder, 200000);
  const std::vector<uint8_t> bytes = bytesOf(sound);
  const std::vector<OggPacketParts> packets = quar::testing::oggPacketsOf(bytes);
  // The headers' page, pages of 30 packets, then eight of one packet each, all eight flagging the
  // end; the fourth of them states the granule position of the page before it, and the later ones
  // count on from it.
  std::vector<size_t> ends{3};
  for (size_t end = 3 + 30; end + 8 < packets.size(); end += 30) ends.push_back(end);
  for (size_t k = packets.size() - 8; k <= packets.size(); ++k) ends.push_back(k);
  const size_t first = ends.size() - 8;
  const size_t dropped = first + 3;
  const int64_t droppedFrames = packets[ends[dropped] - 1].granule - packets[ends[dropped - 1] - 1].granule;
  auto pages = pagesOfPackets(bytes, ends, [&](size_t page, size_t last) -> int64_t {
    if (page < dropped) return packets[last].granule;
    if (page == dropped) return packets[ends[dropped - 1] - 1].granule;
    return packets[last].granule - droppedFrames;
  });
  for (size_t p = first; p < ends.size(); ++p) pages[p + 1].flags |= 4;
  const auto file = folder / "flagged-end.ogg";
  writeBytes(file, quar::testing::oggFileBytes(pages));

  const quar::testing::OggReading reference = quar::testing::vorbisFileReading(file);
  EXPECT_EQ(reference.holes, 0);
  // At most the note that the file states another length, where the first flagged page ends.
  expectReadAs(file, reference);
}

// Valid Vorbis and Opus files that state things otherwise than their bytes hold, each read
// whole, as the codec's own reader (libvorbisfile, libopusfile) reads the file it was made from,
// in order and in blocks, with no damage notice: granule positions 448 frames ahead on two pages
// in a row; sequence numbers that jump, repeat, step back or are random, every page there; a
// page of no lacing values inside a packet that goes on across pages; a middle page flagged as a
// stream's first; the end flagged on the last pages, or on an empty page after them; junk full
// of false page headers before a page. Where what the copy states moves the reference reader (a
// last page that trims but does not flag the end, a page swapped with the one ten pages on,
// numbers kept), the reading is that reader's reading of the copy: in the order of the bytes.
// libopusfile passes over a swapped page's audio, telling of holes: the reference there is
// libopus's reading through ffmpeg, in the order of the bytes.
TEST(OggWholeBytes, WhatTheBytesHoldIsRead) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::string source;  // "sound", "small" or "tenth"
    std::function<void(std::vector<OggPageParts>&)> change;
    std::vector<uint8_t> junk = {};  // before the middle page
    bool ofCopy = false;             // compared with the reference reader's reading of the copy
    bool lengthNote = false;         // the note that the file states another length may be given
  };
  std::vector<uint8_t> junk;
  {
    // Page headers that state a page of 255 full segments, over random bytes.
    std::mt19937 random(3);
    OggPageParts header;
    header.lacing.assign(255, 255);
    header.body.assign(255 * 255, 0);
    const std::vector<uint8_t> page = quar::testing::oggPageBytes(header);
    for (int k = 0; k < 4000; ++k) {
      junk.insert(junk.end(), page.begin(), page.begin() + 27 + 255);
      junk[junk.size() - 255 - 27 + 22] ^= 0x55;  // its checksum wrong
      for (int b = 0; b < 40; ++b) junk.push_back(static_cast<uint8_t>(random()));
    }
  }
  const std::vector<Case> cases{
      {"granules-ahead", "sound",
       [](auto& pages) {
         for (size_t k = pages.size() / 2; k < pages.size() / 2 + 2; ++k) pages[k].granule += 448;
       }},
      {"sequence-jumps", "sound",
       [](auto& pages) {
         for (size_t k = pages.size() / 2; k < pages.size(); ++k) pages[k].sequence += 7;
       }},
      {"sequence-repeats", "small", [](auto& pages) { pages[pages.size() / 2].sequence -= 1; }},
      {"sequence-steps-back", "small",
       [](auto& pages) {
         for (size_t k = pages.size() / 2; k < pages.size(); ++k) pages[k].sequence -= 3;
       }},
      {"sequence-random", "small",
       [](auto& pages) {
         std::mt19937 random(5);
         for (size_t k = 2; k < pages.size(); ++k) pages[k].sequence = static_cast<uint32_t>(random());
       }},
      {"empty-page-in-a-packet", "small",
       [](auto& pages) {
         for (size_t k = pages.size() / 2;; ++k) {
           if (!pages[k].endsInsidePacket()) continue;
           OggPageParts empty;
           empty.flags = 1;
           empty.serial = pages[k].serial;
           pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(k + 1), empty);
           break;
         }
         for (size_t k = 0; k < pages.size(); ++k) pages[k].sequence = static_cast<uint32_t>(k);
       }},
      {"first-flag-in-the-middle", "sound", [](auto& pages) { pages[pages.size() / 2].flags |= 2; }},
      {"end-flagged-on-the-last-pages", "tenth",
       [](auto& pages) {
         for (size_t k = pages.size() - 8; k < pages.size(); ++k) pages[k].flags |= 4;
       },
       {},
       false,
       true},
      {"empty-last-page-flags-the-end", "sound",
       [](auto& pages) {
         pages.back().flags &= ~4;
         OggPageParts empty;
         empty.flags = 4;
         empty.serial = pages.back().serial;
         empty.sequence = pages.back().sequence + 1;
         empty.granule = pages.back().granule;
         pages.push_back(empty);
       },
       {},
       true,
       true},
      {"junk-before-a-page", "sound", [](auto&) {}, junk},
      {"page-swapped-ten-on", "tenth",
       [](auto& pages) { std::swap(pages[pages.size() / 2], pages[pages.size() / 2 + 10]); }, {}, true},
  };
  for (const std::string codec : {"vorbis", "opus"}) {
    const std::string extension = codec == "opus" ? ".opus" : ".ogg";
    const auto referenceOf = [&](const std::filesystem::path& file) {
      return codec == "vorbis" ? quar::testing::vorbisFileReading(file) : quar::testing::opusFileReading(file);
    };
    // Opus at a rate whose packets span more than one lacing value.
    const std::vector<std::string> encode{"-c:a", "lib" + codec, "-b:a", codec == "opus" ? "256k" : "160k"};
    std::vector<std::string> tenthPages = encode;
    tenthPages.insert(tenthPages.end(), {"-page_duration", "100000"});
    std::map<std::string, std::filesystem::path> sources{
        {"sound", encodedFile(folder, 480000, "sound" + extension, encode)},
        {"tenth", encodedFile(folder, 240000, "tenth" + extension, tenthPages)}};
    // Pages of seven lacing values: most packets go on across pages.
    sources["small"] = folder / ("small" + extension);
    writeBytes(sources["small"], quar::testing::repaged(bytesOf(sources["sound"]), 7));
    // The files as they were, read as their reference reader reads them (the small pages' as the
    // file they were made from: the reader passes over the audio on the page that ends the headers).
    std::map<std::string, AudioDecoder::Decoded> wholes;
    for (const auto& [name, source] : sources) {
      wholes[name] = AudioDecoder::decodeToArrays(source);
      ASSERT_FALSE(wholes[name].info.damage);
      const std::filesystem::path& read = name == "small" ? sources["sound"] : source;
      ASSERT_TRUE(sameSamples(wholes[name].channels, referenceOf(read).channels)) << codec << " " << name;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(codec + " " + c.name);
      auto pages = quar::testing::oggPagesOf(bytesOf(sources[c.source]));
      c.change(pages);
      std::vector<uint8_t> bytes;
      for (size_t k = 0; k < pages.size(); ++k) {
        if (k == pages.size() / 2) bytes.insert(bytes.end(), c.junk.begin(), c.junk.end());
        const std::vector<uint8_t> page = quar::testing::oggPageBytes(pages[k]);
        bytes.insert(bytes.end(), page.begin(), page.end());
      }
      const auto file = folder / (c.name + extension);
      writeBytes(file, bytes);
      const Readings reading = readBoth(file);
      EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
      const auto& damage = reading.inOrder.info.damage;
      EXPECT_TRUE(!damage || (c.lengthNote && damage->audioIntact && !damage->firstDamageFrame));
      if (c.ofCopy) {
        quar::testing::OggReading reference = referenceOf(file);
        float tolerance = 0;
        if (codec == "opus" && reference.holes > 0) {
          reference = quar::testing::ffmpegOpusReading(file, reference.channels.size());
          tolerance = 1e-4f;  // ffmpeg hands libopus's samples on otherwise rounded
        }
        EXPECT_TRUE(sameSamples(reading.inOrder.channels, reference.channels, tolerance));
      } else {
        EXPECT_TRUE(sameSamples(reading.inOrder.channels, wholes[c.source].channels));
      }
      EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
    }
  }
}

// A last page of no packets that flags the end, after a last audio page that does not: libvorbis
// trims nothing off the end. The reading is libvorbisfile's, with no notice.
TEST(OggWholeBytes, AnEmptyLastPageFlagsTheEnd) {
  TempFolder folder;
  const auto sound = vorbisFile(folder, 100000);
  auto pages = quar::testing::oggPagesOf(bytesOf(sound));
  pages.back().flags &= ~4;
  OggPageParts empty;
  empty.flags = 4;
  empty.serial = pages.back().serial;
  empty.sequence = pages.back().sequence + 1;
  empty.granule = pages.back().granule;
  pages.push_back(empty);
  const auto file = folder / "empty-last.ogg";
  writeBytes(file, quar::testing::oggFileBytes(pages));
  const quar::testing::OggReading reference = quar::testing::vorbisFileReading(file);
  const Readings reading = readBoth(file);
  EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
  EXPECT_FALSE(reading.inOrder.info.damage && !reading.inOrder.info.damage->audioIntact);
  EXPECT_TRUE(sameSamples(reading.inOrder.channels, reference.channels));
  EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
}

// A stream joined on after another with the same serial number, its first page flagged as a
// stream's first: a link of its own, read whole after the first, with no notice.
TEST(OggWholeBytes, AStreamJoinedOnWithTheSameSerialIsReadOn) {
  TempFolder folder;
  for (const auto& sound : {vorbisFile(folder, 48000), encodedFile(folder, 48000, "sound.opus", {"-c:a", "libopus"})}) {
    SCOPED_TRACE(sound.filename().string());
    std::vector<uint8_t> bytes = bytesOf(sound);
    const std::vector<uint8_t> once = bytes;
    bytes.insert(bytes.end(), once.begin(), once.end());
    const auto file = folder / ("joined" + sound.extension().string());
    writeBytes(file, bytes);

    const AudioDecoder::Decoded whole = AudioDecoder::decodeToArrays(sound);
    const Readings reading = readBoth(file);
    EXPECT_FALSE(reading.inOrder.info.damage);
    ASSERT_EQ(reading.inOrder.info.frameCount, 2 * whole.info.frameCount);
    EXPECT_TRUE(sameSamples(framesFrom(reading.inOrder.channels, whole.info.frameCount), whole.channels));
    EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
  }
}

// A tag (APEv2) or junk after the last page, whether or not that page flags the end: every frame
// as the codec's own reader reads it, with the calm note that the file holds other data after its
// audio (and states another length where the last granule position states less than the packets
// give and no flag trims them), never the damage notice. A last page that states its packets' end
// gives the same note, flagged or not.
TEST(OggWholeBytes, BytesAfterTheLastPageAreNoDamage) {
  TempFolder folder;
  std::vector<uint8_t> ape;
  for (const uint32_t flags : {0xA0000000u, 0x80000000u}) {
    std::vector<uint8_t> part{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    for (const uint32_t value : {2000u, 32u + 19u, 1u, flags, 0u, 0u})
      for (int i = 0; i < 4; ++i) part.push_back(static_cast<uint8_t>(value >> (8 * i)));
    ape.insert(ape.end(), part.begin(), part.end());
    if (flags == 0xA0000000u) {
      const std::string item("\x05\0\0\0\0\0\0\0Title\0Quiet", 19);
      ape.insert(ape.end(), item.begin(), item.end());
    }
  }
  std::vector<uint8_t> junk(1000);
  std::mt19937 random(7);
  for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());

  for (const std::string codec : {"vorbis", "opus"}) {
    SCOPED_TRACE(codec);
    const std::string extension = codec == "opus" ? ".opus" : ".ogg";
    const auto referenceOf = [&](const std::filesystem::path& file) {
      return codec == "vorbis" ? quar::testing::vorbisFileReading(file) : quar::testing::opusFileReading(file);
    };
    const auto source = encodedFile(folder, 96100, "sound" + extension, {"-c:a", "lib" + codec});
    const std::vector<OggPageParts> flagged = quar::testing::oggPagesOf(bytesOf(source));
    std::vector<OggPageParts> unflagged = flagged;
    unflagged.back().flags &= ~4;
    const auto unflaggedFile = folder / ("unflagged" + extension);
    writeBytes(unflaggedFile, quar::testing::oggFileBytes(unflagged));
    // The frames the flag trims off the last packet.
    const int64_t trimmed = std::ssize(referenceOf(unflaggedFile).channels.front()) -
                            std::ssize(referenceOf(source).channels.front());
    ASSERT_GT(trimmed, 0);
    std::vector<OggPageParts> atItsEnd = unflagged;
    atItsEnd.back().granule += trimmed;

    struct Case {
      std::string name;
      const std::vector<OggPageParts>& pages;
      const std::vector<uint8_t>& after;
    };
    for (const Case& c : {Case{"flagged, tag", flagged, ape}, Case{"unflagged, tag", unflagged, ape},
                          Case{"unflagged at its end, tag", atItsEnd, ape}, Case{"unflagged, junk", unflagged, junk}}) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> bytes = quar::testing::oggFileBytes(c.pages);
      bytes.insert(bytes.end(), c.after.begin(), c.after.end());
      const auto file = folder / (c.name + extension);
      writeBytes(file, bytes);
      const quar::testing::OggReading reference = referenceOf(file);
      const Readings reading = readBoth(file);
      EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
      EXPECT_TRUE(sameSamples(reading.inOrder.channels, reference.channels));
      EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
      const auto& damage = reading.inOrder.info.damage;
      ASSERT_TRUE(damage);
      EXPECT_TRUE(damage->audioIntact);
      EXPECT_FALSE(damage->firstDamageFrame);
      EXPECT_TRUE(damage->bytesAfterAudio);
      // Where the last granule position states the frames read, only that other data follows.
      const bool statesItsEnd = c.name != "unflagged, tag" && c.name != "unflagged, junk";
      EXPECT_EQ(damage->declaredFrames == reading.inOrder.info.frameCount, statesItsEnd);
    }
  }
}

// An Opus stream whose last page states an end more than a packet before its last packet's end,
// or before the page's first packet: the packets are trimmed to it, those after it whole, as
// libopusfile reads the file, with at most the note that the file states another length.
TEST(OggWholeBytes, AnOpusEndTrimsAsManyPacketsAsItSays) {
  TempFolder folder;
  const auto source = encodedFile(folder, 96100, "sound.opus", {"-c:a", "libopus"});
  const std::vector<uint8_t> bytes = bytesOf(source);
  const std::vector<OggPacketParts> packets = quar::testing::oggPacketsOf(bytes);
  // Pages of 20 packets, the last of 5.
  std::vector<size_t> ends{2};
  for (size_t end = 2 + 20; end + 5 < packets.size(); end += 20) ends.push_back(end);
  ends.push_back(packets.size() - 5);
  ends.push_back(packets.size());
  const std::vector<OggPageParts> pages =
      pagesOfPackets(bytes, ends, [&](size_t, size_t last) { return packets[last].granule; });
  for (const auto& [name, granule] : {std::pair{"three packets short", pages.back().granule - 2 * 960 - 100},
                                      std::pair{"before the last page", pages[pages.size() - 2].granule - 100}}) {
    SCOPED_TRACE(name);
    std::vector<OggPageParts> changed = pages;
    changed.back().granule = granule;
    const auto file = folder / (std::string(name) + ".opus");
    writeBytes(file, quar::testing::oggFileBytes(changed));
    const quar::testing::OggReading reference = quar::testing::opusFileReading(file);
    expectReadAs(file, reference);
  }
}

// Vorbis whose headers come again among its audio packets (a stream an encoder resumed), the page
// they begin stating fewer frames than the packets after them give, or a negative granule
// position: libvorbis loses its count of frames at a packet that is no audio (those headers, an
// empty packet) and trims the start of the page's last packet to the granule position, as at a
// stream's first page; where the headers come before the first audio packet, the negative first
// granule position trims nothing. The reading is libvorbisfile's, with at most the note that the
// file states another length.
TEST(OggWholeBytes, HeadersAmongTheAudioAsLibvorbisReadsThem) {
  TempFolder folder;
  const auto sound = vorbisFile(folder, 200000);
  const std::vector<uint8_t> bytes = bytesOf(sound);
  const std::vector<OggPageParts> original = quar::testing::oggPagesOf(bytes);
  const std::vector<OggPacketParts> packets = quar::testing::oggPacketsOf(bytes);
  const std::vector<std::vector<uint8_t>> headers{packets[0].data, packets[1].data, packets[2].data};
  const size_t middle = packets.size() / 2;
  const int64_t tenPackets = packets[middle + 9].granule - packets[middle].granule;
  struct Case {
    std::string name;
    size_t at;  // the first audio packet on the page that begins with `inserted`
    std::vector<std::vector<uint8_t>> inserted;
    size_t count;     // audio packets on that page
    int64_t granule;  // that page's
    int64_t shift;    // added to the granule positions of the pages after it
  };
  const std::vector<Case> cases{
      {"headers before the audio, granule -104", 3, headers, 1, -104, -104},
      {"headers in the middle, granule -104", middle, headers, 1, -104, 0},
      {"headers in the middle, 104 short", middle, headers, 10, tenPackets - 104, 0},
      {"an empty packet in the middle, 104 short", middle, {{}}, 10, tenPackets - 104, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t serial = original.front().serial;
    std::vector<OggPageParts> pages{original.front()};
    pages.push_back(pageHolding({packets[1].data, packets[2].data}, 0, serial, 1));
    for (size_t k = 3; k < packets.size();) {
      std::vector<std::vector<uint8_t>> held;
      size_t end = std::min(k + 40, k < c.at ? c.at : packets.size());
      int64_t granule = packets[end - 1].granule + (k > c.at ? c.shift : 0);
      if (k == c.at) {
        held = c.inserted;
        end = k + c.count;
        granule = c.granule;
      }
      for (; k < end; ++k) held.push_back(packets[k].data);
      pages.push_back(pageHolding(held, granule, serial, static_cast<uint32_t>(pages.size())));
    }
    pages.back().flags = 4;
    const auto file = folder / (c.name + ".ogg");
    writeBytes(file, quar::testing::oggFileBytes(pages));

    const quar::testing::OggReading reference = quar::testing::vorbisFileReading(file);
    EXPECT_EQ(reference.holes, 0);
    expectReadAs(file, reference);
  }
}

namespace {

// The packets of each page of `pages` (each packet whole on its page).
using PagePackets = std::vector<std::vector<std::vector<uint8_t>>>;

PagePackets packetsByPage(const std::vector<OggPageParts>& pages) {
  PagePackets byPage;
  for (const OggPageParts& page : pages) {
    EXPECT_FALSE(page.continued() || page.endsInsidePacket());
    auto& packets = byPage.emplace_back();
    std::vector<uint8_t> packet;
    size_t at = 0;
    for (const uint8_t value : page.lacing) {
      packet.insert(packet.end(), page.body.begin() + static_cast<std::ptrdiff_t>(at),
                    page.body.begin() + static_cast<std::ptrdiff_t>(at + value));
      at += value;
      if (value < 255) packets.push_back(std::exchange(packet, {}));
    }
  }
  return byPage;
}

// `pages` holding `packets` instead, each page's header fields kept.
std::vector<OggPageParts> withPackets(const std::vector<OggPageParts>& pages, const PagePackets& packets) {
  std::vector<OggPageParts> made;
  for (size_t p = 0; p < pages.size(); ++p) {
    made.push_back(pageHolding(packets[p], pages[p].granule, pages[p].serial, pages[p].sequence));
    made.back().flags = pages[p].flags;
  }
  return made;
}

} // namespace

// Empty packets among the audio with the granule positions as they were: before, among and after
// a page's packets, several in a row, on every page, on the first and the last audio page, on a
// page of their own. Opus packets whose time no granule position shows missing: one made empty
// with the granule positions after it less its time, or on the first audio page, and empty ones
// on a page whose granule position lies ahead by what no lost packets could span. libopusfile
// passes over them; libvorbis loses its count of frames at each and finds it again at the next
// granule position; a page that ends in one ends the stream untrimmed for both (the end flag never
// reaches libvorbis, and libopusfile drops it with the packet). Each file reads as the codec's own
// reader reads it, with no damage notice; but libvorbisfile, opening a file with an empty packet
// on its first audio page after the first packet, drops the first packet in its place (and the
// frames of the next), which libvorbis decodes and the reading keeps in front.
TEST(OggWholeBytes, EmptyPacketsWhereNoTimeIsMissingCostNothing) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::function<void(std::vector<OggPageParts>&, PagePackets&)> change;
    bool opusOnly = false;
    bool vorbisFileDropsFirst = false;
    bool untrimmedEnd = false;  // the note that the file states another length is due
  };
  const auto middle = [](const PagePackets& packets) { return packets.size() / 2; };
  const auto insertAt = [](PagePackets& packets, size_t page, size_t at, size_t count = 1) {
    auto& held = packets[page];
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(std::min(at, held.size())), count, std::vector<uint8_t>{});
  };
  const std::vector<Case> cases{
      {"before a middle page's packets", [&](auto&, auto& packets) { insertAt(packets, middle(packets), 0); }},
      {"among a middle page's packets", [&](auto&, auto& packets) { insertAt(packets, middle(packets), 10); }},
      {"after a middle page's packets", [&](auto&, auto& packets) { insertAt(packets, middle(packets), SIZE_MAX); }},
      {"three in a row", [&](auto&, auto& packets) { insertAt(packets, middle(packets), 10, 3); }},
      {"on every audio page",
       [&](auto&, auto& packets) {
         for (size_t p = 2; p < packets.size(); ++p) insertAt(packets, p, 1);
       },
       false, true},
      {"on the first audio page", [&](auto&, auto& packets) { insertAt(packets, 2, 1); }, false, true},
      {"on the last page", [&](auto&, auto& packets) { insertAt(packets, packets.size() - 1, 1); }},
      {"after the last page's packets", [&](auto&, auto& packets) { insertAt(packets, packets.size() - 1, SIZE_MAX); },
       false, false, true},
      {"a page of its own",
       [&](auto& pages, auto& packets) {
         const size_t at = middle(packets) + 1;
         OggPageParts page = pages[at - 1];
         page.flags = 0;
         pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), page);
         packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(at), {{}});
         for (size_t p = 0; p < pages.size(); ++p) pages[p].sequence = static_cast<uint32_t>(p);
       }},
      {"made empty, the granule positions after it less its time",
       [&](auto& pages, auto& packets) {
         auto& packet = packets[middle(packets)][10];
         const int duration = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48000);
         packet.clear();
         for (size_t p = middle(packets); p < pages.size(); ++p) pages[p].granule -= duration;
       },
       true},
      // No granule position before it shows what it stands for.
      {"made empty on the first audio page", [&](auto&, auto& packets) { packets[2][5].clear(); }, true},
      // What a page's granule position states beyond its packets that no lost packets could span.
      {"on a page 100 frames ahead",
       [&](auto& pages, auto& packets) {
         insertAt(packets, middle(packets), 10);
         pages[middle(packets)].granule += 100;
       },
       true},
      {"on a page 9600 frames ahead",
       [&](auto& pages, auto& packets) {
         insertAt(packets, middle(packets), 10);
         pages[middle(packets)].granule += 9600;
       },
       true},
  };
  for (const std::string codec : {"vorbis", "opus"}) {
    const std::string extension = codec == "opus" ? ".opus" : ".ogg";
    const auto source = encodedFile(folder, 470000, "sound" + extension, {"-c:a", "lib" + codec});
    const std::vector<OggPageParts> original = quar::testing::oggPagesOf(bytesOf(source));
    // The frames of Vorbis's second audio packet (its first gives none).
    const std::vector<OggPacketParts> sourcePackets = quar::testing::oggPacketsOf(bytesOf(source));
    const int64_t secondPacketFrames = sourcePackets[4].granule - sourcePackets[3].granule;
    for (const Case& c : cases) {
      if (c.opusOnly && codec != "opus") continue;
      SCOPED_TRACE(codec + ": " + c.name);
      std::vector<OggPageParts> pages = original;
      PagePackets packets = packetsByPage(pages);
      c.change(pages, packets);
      const auto file = folder / (c.name + extension);
      writeBytes(file, quar::testing::oggFileBytes(withPackets(pages, packets)));

      const quar::testing::OggReading reference =
          codec == "opus" ? quar::testing::opusFileReading(file) : quar::testing::vorbisFileReading(file);
      EXPECT_EQ(reference.holes, 0);
      const Readings reading = readBoth(file);
      EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
      // No notice; at most the note that the file states another length where the end is not trimmed
      // (also where libvorbis, having lost its count of frames on the last page, trims nothing).
      const auto& damage = reading.inOrder.info.damage;
      if (c.untrimmedEnd) {
        ASSERT_TRUE(damage);
        EXPECT_TRUE(damage->audioIntact && !damage->firstDamageFrame && damage->declaredFrames);
        EXPECT_LT(damage->declaredFrames, reading.inOrder.info.frameCount);
      } else {
        EXPECT_TRUE(!damage || (codec == "vorbis" && damage->audioIntact && !damage->firstDamageFrame));
      }
      const int64_t front = codec == "vorbis" && c.vorbisFileDropsFirst ? secondPacketFrames : 0;
      EXPECT_TRUE(sameSamples(framesFrom(reading.inOrder.channels, front), reference.channels));
      EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
    }
  }
}

// Packets made empty with the granule positions as they were, which show their time missing: one
// among a middle page's packets, three in a row, a middle page's first or last, one among the last
// page's packets, the last page's last, one on every fifth page. Opus keeps the time of each as
// silence where it lies, with the damage notice there: the samples libopusfile reads (passing over
// them), that silence between them, to the length the granule positions state. Vorbis reads as
// libvorbisfile reads it.
TEST(OggWholeBytes, EmptyPacketsKeepTheTimeTheGranulesShowMissing) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::function<std::vector<std::pair<size_t, size_t>>(const PagePackets&)> emptied;  // page, packet
  };
  const std::vector<Case> cases{
      {"one among a middle page's packets", [](const auto& packets) { return std::vector{std::pair{packets.size() / 2, size_t{10}}}; }},
      {"three in a row",
       [](const auto& packets) {
         const size_t page = packets.size() / 2;
         return std::vector{std::pair{page, size_t{10}}, std::pair{page, size_t{11}}, std::pair{page, size_t{12}}};
       }},
      {"a middle page's first", [](const auto& packets) { return std::vector{std::pair{packets.size() / 2, size_t{0}}}; }},
      {"a middle page's last",
       [](const auto& packets) {
         const size_t page = packets.size() / 2;
         return std::vector{std::pair{page, packets[page].size() - 1}};
       }},
      {"one among the last page's packets",
       [](const auto& packets) { return std::vector{std::pair{packets.size() - 1, size_t{1}}}; }},
      {"the last page's last",
       [](const auto& packets) { return std::vector{std::pair{packets.size() - 1, packets.back().size() - 1}}; }},
      {"one on every fifth page",
       [](const auto& packets) {
         std::vector<std::pair<size_t, size_t>> emptied;
         for (size_t page = 3; page < packets.size(); page += 5) emptied.emplace_back(page, 4);
         return emptied;
       }},
  };
  for (const std::string codec : {"vorbis", "opus"}) {
    const std::string extension = codec == "opus" ? ".opus" : ".ogg";
    const auto source = encodedFile(folder, 470000, "sound" + extension, {"-c:a", "lib" + codec});
    const std::vector<OggPageParts> pages = quar::testing::oggPagesOf(bytesOf(source));
    const PagePackets original = packetsByPage(pages);
    const int64_t length = std::ssize(AudioDecoder::decodeToArrays(source).channels.front());
    const int preSkip = original[0][0][10] | original[0][0][11] << 8;
    for (const Case& c : cases) {
      SCOPED_TRACE(codec + ": " + c.name);
      PagePackets packets = original;
      // Where each Opus packet made empty begins in the reading, and its frames.
      std::vector<std::pair<int64_t, int64_t>> silences;
      for (const auto& [page, index] : c.emptied(original)) packets[page][index].clear();
      int64_t at = -preSkip;
      for (size_t page = 2; page < original.size() && codec == "opus"; ++page) {
        for (size_t k = 0; k < original[page].size(); ++k) {
          const auto& packet = original[page][k];
          const int frames = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48000);
          if (packets[page][k].empty()) silences.emplace_back(at, frames);
          at += frames;
        }
      }
      const auto file = folder / (c.name + extension);
      writeBytes(file, quar::testing::oggFileBytes(withPackets(pages, packets)));

      if (codec == "vorbis") {
        expectReadAs(file, quar::testing::vorbisFileReading(file));
        continue;
      }
      Channels expected = quar::testing::opusFileReading(file).channels;
      for (auto& channel : expected) {
        for (const auto& [from, frames] : silences)
          channel.insert(channel.begin() + std::min(from, std::ssize(channel)), static_cast<size_t>(frames), 0.0f);
        channel.resize(static_cast<size_t>(length));
      }
      const Readings reading = readBoth(file);
      const AudioFileInfo& info = reading.inOrder.info;
      EXPECT_EQ(info.decoderName, "Native");
      EXPECT_EQ(info.frameCount, length);
      ASSERT_TRUE(info.damage);
      EXPECT_FALSE(info.damage->audioIntact);
      EXPECT_EQ(info.damage->firstDamageFrame, silences.front().first);
      EXPECT_EQ(info.damage->declaredFrames, length);
      EXPECT_TRUE(sameSamples(reading.inOrder.channels, expected));
      EXPECT_TRUE(sameSamples(reading.blocks, reading.inOrder.channels));
    }
  }
}
