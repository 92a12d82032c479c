// Test helpers for Ogg files, over libogg and libvorbisfile: the pages of a file and the packets
// they carry, files made of pages changed at will (each page's checksum made anew by libogg), the
// same packets paged anew with a given number of lacing values a page, and libvorbis's and
// libopus's own readings of a file (libvorbisfile, libopusfile), the references these files are
// compared with.
#pragma once

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "io/IoTestSupport.h"

namespace quar::testing {

// One page: its header's fields, its lacing values and its body.
struct OggPageParts {
  uint8_t flags = 0;  // 1: continued, 2: first of its stream, 4: last of its stream
  int64_t granule = -1;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;
  int64_t offset = 0;  // where it was found in the file

  bool continued() const { return (flags & 1) != 0; }
  // Whether it ends inside a packet, which goes on on the next page.
  bool endsInsidePacket() const { return !lacing.empty() && lacing.back() == 255; }
  // How many packets end on it.
  int packetsEnding() const {
    int count = 0;
    for (const uint8_t value : lacing) count += value < 255;
    return count;
  }
};

// The pages of `bytes` that libogg's sync layer finds, in order.
inline std::vector<OggPageParts> oggPagesOf(const std::vector<uint8_t>& bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<OggPageParts> pages;
  int64_t offset = 0;
  ogg_page page;
  for (long found; (found = ogg_sync_pageseek(&sync, &page)) != 0;) {
    if (found < 0) {
      offset -= found;
      continue;
    }
    OggPageParts parts;
    parts.flags = page.header[5];
    parts.granule = ogg_page_granulepos(&page);
    parts.serial = static_cast<uint32_t>(ogg_page_serialno(&page));
    parts.sequence = static_cast<uint32_t>(ogg_page_pageno(&page));
    parts.lacing.assign(page.header + 27, page.header + page.header_len);
    parts.body.assign(page.body, page.body + page.body_len);
    parts.offset = offset;
    pages.push_back(std::move(parts));
    offset += found;
  }
  ogg_sync_clear(&sync);
  return pages;
}

// The bytes of `page`, with its checksum made by libogg.
inline std::vector<uint8_t> oggPageBytes(const OggPageParts& page) {
  std::vector<uint8_t> header(27 + page.lacing.size());
  std::memcpy(header.data(), "OggS", 4);
  header[5] = page.flags;
  for (size_t i = 0; i < 8; ++i) header[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(page.granule) >> (8 * i));
  for (size_t i = 0; i < 4; ++i) header[14 + i] = static_cast<uint8_t>(page.serial >> (8 * i));
  for (size_t i = 0; i < 4; ++i) header[18 + i] = static_cast<uint8_t>(page.sequence >> (8 * i));
  header[26] = static_cast<uint8_t>(page.lacing.size());
  std::copy(page.lacing.begin(), page.lacing.end(), header.begin() + 27);
  std::vector<uint8_t> body = page.body;
  ogg_page made{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
  ogg_page_checksum_set(&made);
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

inline std::vector<uint8_t> oggFileBytes(const std::vector<OggPageParts>& pages) {
  std::vector<uint8_t> bytes;
  for (const auto& page : pages) {
    const std::vector<uint8_t> made = oggPageBytes(page);
    bytes.insert(bytes.end(), made.begin(), made.end());
  }
  return bytes;
}

// One packet of a stream and the granule position after it.
struct OggPacketParts {
  std::vector<uint8_t> data;
  int64_t granule = -1;
};

// The packets of the Vorbis or Opus stream `bytes` holds (one stream, as libogg's stream layer
// joins them), each with its granule position: the page's for the last packet that ends on a
// page, and for the others where the frames before it end (headers: 0).
inline std::vector<OggPacketParts> oggPacketsOf(const std::vector<uint8_t>& bytes) {
  const std::vector<OggPageParts> pages = oggPagesOf(bytes);
  std::vector<OggPacketParts> packets;
  std::vector<size_t> pageEnds;  // index of each page's last packet, or none
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(pages.front().serial));
  for (const auto& parts : pages) {
    std::vector<uint8_t> made = oggPageBytes(parts);
    ogg_page page{made.data(), 27 + static_cast<long>(parts.lacing.size()), made.data() + 27 + parts.lacing.size(),
                  static_cast<long>(parts.body.size())};
    EXPECT_EQ(ogg_stream_pagein(&stream, &page), 0);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      packets.push_back({std::vector<uint8_t>(packet.packet, packet.packet + packet.bytes), packet.granulepos});
    }
  }
  ogg_stream_clear(&stream);
  // Each packet's frames, from the codec's own reading of its first bytes.
  const bool opus = packets.front().data.size() >= 8 && std::memcmp(packets.front().data.data(), "OpusHead", 8) == 0;
  const size_t headers = opus ? 2 : 3;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  std::vector<int64_t> frames(packets.size(), 0);
  int64_t previous = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    ogg_packet packet{packets[k].data.data(), static_cast<long>(packets[k].data.size()), k == 0, 0, -1,
                      static_cast<int64_t>(k)};
    if (k < headers) {
      if (!opus) {
        EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
      }
      packets[k].granule = 0;
      continue;
    }
    if (opus) {
      frames[k] = opus_packet_get_nb_samples(packet.packet, static_cast<opus_int32>(packet.bytes), 48000);
    } else {
      const long size = vorbis_packet_blocksize(&info, &packet);
      frames[k] = previous > 0 ? (previous + size) / 4 : 0;
      previous = size;
    }
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  // Where the frames start in granule time: before the first page that states a granule position
  // (or at 0, where that page is the last and trims the end).
  size_t known = headers;
  int64_t frameSum = 0;
  for (; known < packets.size() && packets[known].granule < 0; ++known) frameSum += frames[known];
  if (known == packets.size()) return packets;
  frameSum += frames[known];
  int64_t granule = packets[known].granule - frameSum;
  if (known + 1 == packets.size()) granule = std::max<int64_t>(granule, 0);
  for (size_t k = headers; k < packets.size(); ++k) {
    granule += frames[k];
    if (packets[k].granule < 0) packets[k].granule = granule;
  }
  return packets;
}

// The packets of `bytes` paged anew: the first page as it was (the stream's first header alone),
// then pages of `segments` lacing values each (the last one fewer), every page with the granule
// position of the last packet that ends on it (-1 where none does), the last flagging the end.
inline std::vector<uint8_t> repaged(const std::vector<uint8_t>& bytes, size_t segments) {
  const std::vector<OggPageParts> original = oggPagesOf(bytes);
  const std::vector<OggPacketParts> packets = oggPacketsOf(bytes);
  std::vector<OggPageParts> pages{original.front()};
  OggPageParts page;
  const auto flush = [&](bool last) {
    page.serial = original.front().serial;
    page.sequence = static_cast<uint32_t>(pages.size());
    page.flags |= last ? 4 : 0;
    const bool endsInside = page.endsInsidePacket();
    pages.push_back(std::move(page));
    page = {};
    page.flags = endsInside ? 1 : 0;
  };
  for (size_t k = 1; k < packets.size(); ++k) {
    const std::vector<uint8_t>& data = packets[k].data;
    for (size_t at = 0;; at += 255) {
      const size_t size = std::min<size_t>(255, data.size() - at);
      page.lacing.push_back(static_cast<uint8_t>(size));
      page.body.insert(page.body.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + size));
      if (size < 255) page.granule = packets[k].granule;
      if (page.lacing.size() == segments && (k + 1 < packets.size() || size == 255)) flush(false);
      if (size < 255) break;
    }
  }
  flush(true);
  return oggFileBytes(pages);
}

// A reference reader's reading of a file: one array per channel (in Vorbis order), and the holes
// (gaps in the pages) it reported.
struct OggReading {
  std::vector<std::vector<float>> channels;
  int holes = 0;
};

// libvorbis's reading of a Vorbis file through libvorbisfile.
inline OggReading vorbisFileReading(const std::filesystem::path& file) {
  OggReading reading;
  OggVorbis_File vorbis;
  if (ov_fopen(file.c_str(), &vorbis) != 0) {
    ADD_FAILURE() << "libvorbisfile cannot open " << file;
    return reading;
  }
  reading.channels.resize(static_cast<size_t>(ov_info(&vorbis, -1)->channels));
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long frames = ov_read_float(&vorbis, &pcm, 4096, &section);
    if (frames == OV_HOLE) {
      ++reading.holes;
      continue;
    }
    if (frames <= 0) break;
    for (size_t c = 0; c < reading.channels.size(); ++c) reading.channels[c].insert(reading.channels[c].end(), pcm[c], pcm[c] + frames);
  }
  ov_clear(&vorbis);
  return reading;
}

// libopus's reading of an Opus file through libopusfile (the header's gain applied).
inline OggReading opusFileReading(const std::filesystem::path& file) {
  OggReading reading;
  int error = 0;
  OggOpusFile* opus = op_open_file(file.c_str(), &error);
  if (!opus) {
    ADD_FAILURE() << "libopusfile cannot open " << file << ": " << error;
    return reading;
  }
  reading.channels.resize(static_cast<size_t>(op_channel_count(opus, -1)));
  std::vector<float> buffer(5760 * reading.channels.size());
  for (;;) {
    const int frames = op_read_float(opus, buffer.data(), static_cast<int>(buffer.size()), nullptr);
    if (frames == OP_HOLE) {
      ++reading.holes;
      continue;
    }
    if (frames <= 0) break;
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f)
      for (size_t c = 0; c < reading.channels.size(); ++c)
        reading.channels[c].push_back(buffer[f * reading.channels.size() + c]);
  }
  op_free(opus);
  return reading;
}

// libopus's reading of an Opus file through ffmpeg (`-c:a libopus`), which reads the packets in
// the order of the bytes where libopusfile passes over pages it finds out of place.
inline OggReading ffmpegOpusReading(const std::filesystem::path& file, size_t channels) {
  const auto raw = file.string() + ".libopus.f32";
  ffmpeg({"-c:a", "libopus", "-i", file.string(), "-f", "f32le", raw});
  const std::vector<uint8_t> bytes = bytesOf(raw);
  OggReading reading;
  reading.channels.resize(channels);
  for (size_t k = 0; k < bytes.size() / sizeof(float); ++k) {
    float sample;
    std::memcpy(&sample, bytes.data() + k * sizeof(float), sizeof(float));
    reading.channels[k % channels].push_back(sample);
  }
  return reading;
}

} // namespace quar::testing
