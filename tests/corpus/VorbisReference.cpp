// quar-vorbisfile: the reference reading of an Ogg Vorbis file for the decode corpus, by libvorbis's
// own vorbisfile, which ends each stream at its granule position. Two uses:
//
//   quar-vorbisfile FILE [--raw OUT.f32]
//     one JSON line: frames, channels, sampleRate, holes (gaps vorbisfile reported), frontFrames,
//     the frames of the stream's packets in front of vorbisfile's first sample (audio on the page
//     that ends the headers, which vorbisfile skips) that the granule positions keep, and
//     trimmedFrames, those that the first granule position trims from the start; or
//     {"error": text}, exit status 1.
//     With --raw OUT it writes the samples, interleaved 32-bit float in host order.
//   quar-vorbisfile --blocks FILE
//     one JSON line {"blocks": [...]}: the block size of each audio packet of the first stream, in
//     order, from which the corpus's repager computes every packet's granule position.
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An audio packet of the first stream: its block size, whether it begins on a page after the one
// that ends the headers, and the granule position of the page it ends, where it is the last packet
// ending there (else -1).
struct AudioPacket {
  long block;
  bool afterHeaderPage;
  int64_t granule = -1;
};

// The audio packets of the file's first stream, from its pages read with libogg.
std::vector<AudioPacket> audioPackets(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (!file) throw std::runtime_error("cannot open the file");
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool streamOpen = false;
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  std::vector<AudioPacket> packets;
  int headers = 0;
  long pageIndex = -1;
  long headerPage = -1;
  long pendingBegan = -1; // the page where the packet not yet ended began
  bool good = true;
  while (good) {
    ogg_page page;
    const int got = ogg_sync_pageout(&sync, &page);
    if (got == 0) {
      char* buffer = ogg_sync_buffer(&sync, 65536);
      const size_t read = std::fread(buffer, 1, 65536, file);
      ogg_sync_wrote(&sync, static_cast<long>(read));
      if (read == 0) break;
      continue;
    }
    if (got < 0) continue;
    if (!streamOpen) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      streamOpen = true;
    }
    if (ogg_page_serialno(&page) != stream.serialno) continue;
    ++pageIndex;
    // The page where each packet ending on this page began, from its lacing values.
    std::vector<long> began;
    const bool continued = ogg_page_continued(&page);
    bool inPacket = continued;
    long packetBegan = continued ? pendingBegan : pageIndex;
    for (int i = 0; i < page.header[26]; ++i) {
      if (!inPacket) {
        inPacket = true;
        packetBegan = pageIndex;
      }
      if (page.header[27 + i] < 255) {
        if (packetBegan >= 0) began.push_back(packetBegan);
        inPacket = false;
      }
    }
    pendingBegan = inPacket ? packetBegan : -1;
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    size_t next = 0;
    const size_t before = packets.size();
    while (good && ogg_stream_packetout(&stream, &packet) > 0) {
      const long packetPage = next < began.size() ? began[next++] : pageIndex;
      if (headers < 3) {
        good = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
        if (++headers == 3) headerPage = pageIndex;
      } else {
        packets.push_back({vorbis_packet_blocksize(&info, &packet), packetPage > headerPage});
      }
    }
    if (packets.size() > before) packets.back().granule = ogg_page_granulepos(&page);
  }
  if (streamOpen) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  std::fclose(file);
  if (headers < 3) throw std::runtime_error("no Vorbis headers");
  return packets;
}

// The frames of the stream's audio in front of vorbisfile's first sample, and how many of them the
// first granule position trims. vorbisfile starts at the page after the one that ends the headers,
// skipping any audio packets on it: its first sample lies where the first packet it decodes ends (a
// packet's frames are a quarter of its block and of the one before). A first granule position
// short of the frames of the packets up to it trims the difference from the start.
struct Front {
  int64_t frames = 0;
  int64_t trimmed = 0;
};

Front framesInFront(const std::vector<AudioPacket>& packets) {
  Front front;
  int64_t frames = 0;
  bool found = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0 && packets[i].block >= 0 && packets[i - 1].block >= 0)
      frames += (packets[i - 1].block + packets[i].block) / 4;
    if (packets[i].afterHeaderPage && !found) {
      found = true;
      front.frames = frames;
    }
    // A header page's granule position of 0 states none.
    if (frames > 0 && (packets[i].granule > 0 || (packets[i].granule == 0 && packets[i].afterHeaderPage))) {
      front.trimmed = std::clamp<int64_t>(frames - packets[i].granule, 0, front.frames);
      break;
    }
  }
  if (!found) return {};
  front.frames -= front.trimmed;
  return front;
}

int printBlocks(const char* path) {
  std::string blocks;
  for (const AudioPacket& packet : audioPackets(path))
    blocks += (blocks.empty() ? "" : ",") + std::to_string(packet.block);
  std::printf("{\"blocks\": [%s]}\n", blocks.c_str());
  return 0;
}

int decode(const char* path, const char* rawPath) {
  OggVorbis_File vorbis;
  if (ov_fopen(path, &vorbis) != 0) throw std::runtime_error("vorbisfile cannot open the file");
  const vorbis_info* info = ov_info(&vorbis, -1);
  const int channels = info->channels;
  const long rate = info->rate;
  FILE* raw = rawPath ? std::fopen(rawPath, "wb") : nullptr;
  if (rawPath && !raw) {
    ov_clear(&vorbis);
    throw std::runtime_error("cannot write the samples");
  }
  int64_t frames = 0;
  int holes = 0;
  int link = 0;
  std::vector<float> interleaved;
  for (;;) {
    float** pcm = nullptr;
    const long got = ov_read_float(&vorbis, &pcm, 4096, &link);
    if (got == OV_HOLE) {
      ++holes;
      continue;
    }
    if (got < 0) {
      ov_clear(&vorbis);
      if (raw) std::fclose(raw);
      throw std::runtime_error("vorbisfile stopped with error " + std::to_string(got));
    }
    if (got == 0) break;
    const vorbis_info* linkInfo = ov_info(&vorbis, link);
    if (linkInfo->channels != channels || linkInfo->rate != rate) {
      ov_clear(&vorbis);
      if (raw) std::fclose(raw);
      throw std::runtime_error("the links differ in channels or rate");
    }
    if (raw) {
      interleaved.resize(static_cast<size_t>(got) * channels);
      for (long f = 0; f < got; ++f)
        for (int c = 0; c < channels; ++c) interleaved[static_cast<size_t>(f) * channels + c] = pcm[c][f];
      std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), raw);
    }
    frames += got;
  }
  ov_clear(&vorbis);
  const Front front = framesInFront(audioPackets(path));
  if (raw && std::fclose(raw) != 0) throw std::runtime_error("cannot write the samples");
  std::printf("{\"frames\": %lld, \"channels\": %d, \"sampleRate\": %ld, \"holes\": %d, \"frontFrames\": %lld, "
              "\"trimmedFrames\": %lld}\n",
              static_cast<long long>(frames), channels, rate, holes, static_cast<long long>(front.frames),
              static_cast<long long>(front.trimmed));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool blocks = argc == 3 && std::strcmp(argv[1], "--blocks") == 0;
  const bool withRaw = argc == 4 && std::strcmp(argv[2], "--raw") == 0;
  if (!blocks && argc != 2 && !withRaw) {
    std::fprintf(stderr, "usage: quar-vorbisfile FILE [--raw OUT.f32] | quar-vorbisfile --blocks FILE\n");
    return 2;
  }
  try {
    return blocks ? printBlocks(argv[2]) : decode(argv[1], withRaw ? argv[3] : nullptr);
  } catch (const std::exception& error) {
    std::printf("{\"error\": \"%s\"}\n", error.what());
    return 1;
  }
}
