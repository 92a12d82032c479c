/*
 * Implements the support tables declared in the header by turning four-character codes and
 * statuses into readable text, mapping container and codec codes to display names through linear
 * table scans, and building channel-layout tags from per-count layout numbers. Channel reordering
 * compares the labels of a file's stored layout with those of the canonical layout for its count,
 * and only a true reordering is installed on the handle. Downmix matrices are built per case and
 * then normalised row by row. Sample-rate and compressed-format queries go to the codec services,
 * and a failed description becomes an encodeFailed error. No state is kept between calls.
 */
#include "io/platform/CoreAudioSupport.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/Numbers.h"
#include "base/Precondition.h"
#include "base/QuarError.h"
#include "io/ExportCodec.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/CodecServices.h"

namespace quar {

namespace {

template <size_t N>
std::optional<std::string> lookUp(uint32_t code, const std::pair<uint32_t, const char*> (&table)[N]) {
  for (const auto& [key, name] : table)
    if (key == code) return std::string(name);
  return std::nullopt;
}

std::optional<uint32_t> tagFromTable(int channels, const int (&numbers)[8]) {
  // Index channels − 1 selects the layout number, so 2 channels gives makeTag(numbers[1], 2);
  // counts outside 1 to 8 have no entry.
  if (channels < 1 || channels > 8) return std::nullopt;
  return AudioChannelLayout::makeTag(static_cast<uint32_t>(numbers[channels - 1]), static_cast<uint32_t>(channels));
}

} // namespace

std::string FourCC::string(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>(code >> shift & 0xFF);
    // One unprintable byte makes the whole code fall back to decimal: code 1 has a zero top byte
    // and reads "1".
    if (byte < 32 || byte > 126) return std::to_string(code);
    text += static_cast<char>(byte);
  }
  return text;
}

std::string FourCC::status(int32_t status) {
  const auto code = static_cast<uint32_t>(status);
  std::string text = "status " + std::to_string(status);
  const std::string characters = string(code);
  // Only a printable code differs from its decimal form, so status −50 (code 4294967246, top byte
  // 0xFF) reads just "status -50".
  if (characters != std::to_string(code)) text += " '" + characters + "'";
  return text;
}

std::string CoreAudioNames::container(uint32_t fileType) {
  static constexpr std::pair<uint32_t, const char*> table[] = {
      {fourCharCode("WAVE"), "WAVE"},   {fourCharCode("RF64"), "RF64"},     {fourCharCode("BW64"), "BW64"},       {fourCharCode("W64f"), "Wave64"},
      {fourCharCode("caff"), "CAF"},    {fourCharCode("AIFF"), "AIFF"},     {fourCharCode("AIFC"), "AIFF-C"},     {fourCharCode("flac"), "FLAC"},
      {fourCharCode("Oggf"), "Ogg"},    {fourCharCode("3gp2"), "3GPP2"},    {fourCharCode("3gpp"), "3GPP"},       {fourCharCode("MPG1"), "MPEG Audio"},
      {fourCharCode("MPG2"), "MPEG Audio"}, {fourCharCode("MPG3"), "MPEG Audio"}, {fourCharCode("NeXT"), "NeXT/Sun"}, {fourCharCode("Sd2f"), "Sound Designer II"},
      {fourCharCode("m4af"), "MPEG-4"}, {fourCharCode("m4bf"), "MPEG-4"},   {fourCharCode("mp4f"), "MPEG-4"},     {fourCharCode("loas"), "LOAS"},
      {fourCharCode("amrf"), "AMR"},    {fourCharCode("ec-3"), "E-AC-3"},   {fourCharCode("ac-3"), "AC-3"},       {fourCharCode("adts"), "ADTS"},
  };
  // Unlisted container codes fall back to their four characters or decimal value.
  return lookUp(fileType, table).value_or(FourCC::string(fileType));
}

std::string CoreAudioNames::codec(uint32_t formatID) {
  // These three IDs are checked before the table and the WAVE-tag range, so they keep these names
  // even if either would also match.
  switch (formatID) {
  case AudioFormatID::microsoftADPCM: return "Microsoft ADPCM";
  case AudioFormatID::microsoftIMA: return "IMA ADPCM";
  case AudioFormatID::microsoftGSM: return "GSM 6.10";
  default: break;
  }
  static constexpr std::pair<uint32_t, const char*> table[] = {
      {fourCharCode("aac "), "AAC"},          {fourCharCode("aace"), "AAC-ELD"},      {fourCharCode("aacf"), "AAC-ELD"},      {fourCharCode("aacg"), "AAC-ELD"},
      {fourCharCode("aach"), "HE-AAC"},       {fourCharCode("aacl"), "AAC-LD"},       {fourCharCode("aacp"), "HE-AAC v2"},    {fourCharCode("usac"), "xHE-AAC"},
      {fourCharCode("alac"), "Apple Lossless"}, {fourCharCode("lpcm"), "Linear PCM"}, {fourCharCode("flac"), "FLAC"},         {fourCharCode(".mp1"), "MPEG Layer I"},
      {fourCharCode(".mp2"), "MPEG Layer II"}, {fourCharCode(".mp3"), "MP3"},         {fourCharCode("opus"), "Opus"},         {fourCharCode("vorb"), "Vorbis"},
      {fourCharCode("QDM2"), "QDesign"},      {fourCharCode("QDMC"), "QDesign"},      {fourCharCode("MAC3"), "MACE 3:1"},     {fourCharCode("MAC6"), "MACE 6:1"},
      {fourCharCode("alaw"), "A-law"},        {fourCharCode("ulaw"), "\u00B5-law"},   {fourCharCode("Qclp"), "QCELP"},        {fourCharCode("ac-3"), "AC-3"},
      {fourCharCode("ec-3"), "E-AC-3"},       {fourCharCode("ima4"), "IMA 4:1 ADPCM"}, {fourCharCode("ilbc"), "iLBC"},        {fourCharCode("samr"), "AMR"},
      {fourCharCode("sawb"), "AMR-WB"},       {fourCharCode("apac"), "APAC"},
  };
  if (const auto name = lookUp(formatID, table)) return *name;
  // For example, 0x6D730011 has the upper half 0x6D73 and reads "WAVE format 0x0011".
  if ((formatID & 0xFFFF0000) == waveTagCodes) {
    char text[24];
    std::snprintf(text, sizeof text, "WAVE format 0x%04X", static_cast<unsigned>(formatID & 0xFFFF));
    return text;
  }
  return FourCC::string(formatID);
}

std::optional<ExportFormat> CoreAudioNames::nativeExportFormat(uint32_t fileType, uint32_t formatID) {
  return exportFormatOfNativeFile(fileType, formatID);
}

std::optional<uint32_t> ChannelLayouts::canonicalTag(int channels) {
  static const int numbers[8] = {100, 101, 113, 108, 117, 121, 188, 189};
  return tagFromTable(channels, numbers);
}

std::optional<uint32_t> ChannelLayouts::alacTag(int channels) {
  static const int numbers[8] = {100, 101, 114, 116, 120, 124, 142, 127};
  return tagFromTable(channels, numbers);
}

std::optional<uint32_t> ChannelLayouts::aacTag(int channels) {
  static const int numbers[8] = {100, 101, 114, 108, 120, 124, 142, 183};
  return tagFromTable(channels, numbers);
}

std::optional<std::vector<uint32_t>> ChannelLayouts::labels(const AudioChannelLayout& layout) {
  return channelLabels(layout);
}

std::optional<std::vector<uint32_t>> ChannelLayouts::fileLabels(const NativeAudioFile& file) {
  const auto layout = file.fileChannelLayout();
  if (!layout) return std::nullopt;
  return labels(*layout);
}

std::optional<std::vector<int>> ChannelLayouts::canonicalOrder(const NativeAudioFile& file, int channels) {
  // Counts of 1 or 2 are never reordered, and the range check makes the dereference of
  // canonicalTag on the next line sound.
  if (channels < 3 || channels > 8) return std::nullopt;
  const auto canonical = labels(AudioChannelLayout::withTag(*canonicalTag(channels)));
  const auto stored = fileLabels(file);
  if (!canonical || !stored) return std::nullopt;
  const auto count = static_cast<size_t>(channels);
  if (canonical->size() != count || stored->size() != count) return std::nullopt;
  // Identical label lists need no permutation, so an unchanged order reports none rather than an
  // identity mapping.
  if (*stored == *canonical) return std::nullopt;
  return channelPermutation(*stored, *canonical);
}

bool ChannelLayouts::installCanonicalClientLayout(NativeAudioFile& file, int channels) {
  // Returns false both when no reordering is needed and when the handle rejects the layout.
  if (!canonicalOrder(file, channels)) return false;
  return file.setClientChannelLayout(AudioChannelLayout::withTag(*canonicalTag(channels))) == AudioStatus::ok;
}

std::vector<std::vector<float>> ChannelLayouts::downmixMatrix(int from, int to) {
  QUAR_PRECONDITION(to >= 1 && to < from, "A downmix reduces the channel count");
  const auto sources = static_cast<size_t>(from);
  std::vector<std::vector<float>> matrix(static_cast<size_t>(to), std::vector<float>(sources, 0.0f));
  constexpr float h = 0.70710677f;
  // Since to < from, from is at least 3 here, and from − 3 indexes the six rows; each pair is a
  // source channel's (first target, second target) gain.
  if (to == 2 && from <= 8) {
    using Pair = std::pair<float, float>;
    static const std::vector<std::vector<Pair>> pairs{
        {{1, 0}, {0, 1}, {h, h}},
        {{1, 0}, {0, 1}, {h, 0}, {0, h}},
        {{1, 0}, {0, 1}, {h, h}, {h, 0}, {0, h}},
        {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}},
        {{1, 0}, {0, 1}, {h, h}, {0, 0}, {0.5f, 0.5f}, {h, 0}, {0, h}},
        {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}, {h, 0}, {0, h}},
    };
    const auto& columns = pairs[static_cast<size_t>(from - 3)];
    for (size_t i = 0; i < sources; ++i) {
      matrix[0][i] = columns[i].first;
      matrix[1][i] = columns[i].second;
    }
  } else if (to == 2) {
    // Beyond 8 sources, alternate channels go to each side: sources 0, 2, 4… feed the first row
    // and 1, 3, 5… the second.
    for (size_t i = 0; i < sources; ++i) matrix[i % 2][i] = 1;
  } else if (to == 1) {
    // With 6 to 8 sources the fourth source (index 3) is left out of the mono sum, and every other
    // source gets gain 1 before normalising.
    for (size_t i = 0; i < sources; ++i) matrix[0][i] = from >= 6 && from <= 8 && i == 3 ? 0.0f : 1.0f;
  } else {
    // Round-robin assignment: 5 to 3 puts sources 0 and 3 in row 0, 1 and 4 in row 1, and 2 in row
    // 2.
    for (size_t i = 0; i < sources; ++i) matrix[i % static_cast<size_t>(to)][i] = 1;
  }
  // A row whose gains sum above 1 is scaled to sum 1 so full-scale sources cannot clip. For from =
  // 3, to = 2, row 0 (1, 0, h) with sum 1.7071 becomes about (0.586, 0, 0.414).
  for (auto& row : matrix) {
    float sum = 0;
    for (float gain : row) sum += gain;
    if (sum > 1.0f)
      for (float& gain : row) gain /= sum;
  }
  return matrix;
}

std::optional<std::vector<double>> CodecCapabilities::encodeSampleRates(uint32_t formatID) {
  return CodecServices::encodeSampleRates(formatID);
}

double CodecCapabilities::nearest(double rate, const std::vector<double>& rates) {
  if (rates.empty()) return rate;
  double best = rates.front();
  for (double candidate : rates) {
    const double distance = std::abs(candidate - rate);
    const double bestDistance = std::abs(best - rate);
    // The tie rule is independent of list order: rate 46050 against {44100, 48000} is 1950 from
    // each and picks 48000.
    if (distance < bestDistance || (distance == bestDistance && candidate > best)) best = candidate;
  }
  return best;
}

StreamDescription StreamFormats::compressed(uint32_t formatID, double sampleRate, int channels, uint32_t flags) {
  // A negative count would wrap to a huge unsigned value in channelsPerFrame.
  QUAR_PRECONDITION(channels >= 0, "Channel count must fit an unsigned 32-bit value");
  StreamDescription format;
  format.sampleRate = sampleRate;
  format.formatID = formatID;
  format.formatFlags = flags;
  format.channelsPerFrame = static_cast<uint32_t>(channels);
  const int32_t status = CodecServices::completeCompressedFormat(format);
  if (status == AudioStatus::ok) return format;
  // NaN, infinities and magnitudes of 9e18 or more cannot go through checkedInt, so formatDouble
  // renders them; finite rates below that print as integers.
  const std::string rate = std::isfinite(sampleRate) && std::abs(sampleRate) < 9e18 ? std::to_string(checkedInt(sampleRate)) : formatDouble(sampleRate);
  throw QuarError::encodeFailed("Describing " + CoreAudioNames::codec(formatID) + " at " + rate + " Hz \u00D7 " +
                                std::to_string(channels) + " failed (" + FourCC::status(status) + ")");
}

} // namespace quar
