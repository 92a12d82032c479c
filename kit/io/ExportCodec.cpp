/*
 * Holds one constant record per export format and the lookups over them. exportCodec indexes the
 * table by the format's case index, which the static_assert below keeps valid. The two recognisers
 * share one rule, exportFormatOf. It first picks a container: the first record that names any of
 * the file's containers picks its own first such name. It then scans every record in order for the
 * first that names that container and whose codec test the file passes. Record order therefore
 * decides both steps.
 */
#include "io/ExportCodec.h"

#include <algorithm>

#include "base/CaseTable.h"
#include "io/platform/CoreAudioSupport.h"
#include "io/platform/StreamDescription.h"

namespace quar {

namespace {

using Writer = ExportCodec::Writer;

// Native file types that open as each format. The WAV list takes in RF64, BW64 and Wave64, so each
// of them reads back as wav. The AAC list is the MPEG-4 one plus ADTS.
constexpr uint32_t wavFiles[] = {AudioFileTypeID::wave, AudioFileTypeID::rf64, AudioFileTypeID::bw64,
                                 AudioFileTypeID::wave64};
constexpr uint32_t aiffFiles[] = {AudioFileTypeID::aiff, AudioFileTypeID::aifc};
constexpr uint32_t cafFiles[] = {AudioFileTypeID::caf};
constexpr uint32_t flacFiles[] = {AudioFileTypeID::flac};
constexpr uint32_t mpeg4Files[] = {AudioFileTypeID::m4a, AudioFileTypeID::mpeg4, AudioFileTypeID::m4b};
constexpr uint32_t aacFiles[] = {AudioFileTypeID::adts, AudioFileTypeID::m4a, AudioFileTypeID::mpeg4,
                                 AudioFileTypeID::m4b};
constexpr uint32_t mp3Files[] = {AudioFileTypeID::mp3};
constexpr uint32_t oggFiles[] = {CAFileType::ogg};

using FileName = ExportCodec::FileName;
// An extension with a nonzero file type forces that container: "rf64" is written as RF64 and "w64"
// as Wave64. The others carry 0, so they get the record's fileType, or its largeFileType when the
// file is large.
constexpr FileName wavFileNames[] = {
    {"wav"}, {"wave"}, {"bwf"}, {"rf64", AudioFileTypeID::rf64}, {"w64", AudioFileTypeID::wave64}};
constexpr FileName aiffFileNames[] = {{"aiff"}, {"aif"}, {"aifc"}};
constexpr FileName cafFileNames[] = {{"caf"}};
constexpr FileName flacFileNames[] = {{"flac"}};
constexpr FileName mpeg4FileNames[] = {{"m4a"}, {"m4b"}, {"mp4"}};
constexpr FileName mp3FileNames[] = {{"mp3"}};
constexpr FileName opusFileNames[] = {{"opus"}, {"ogg"}, {"oga"}};  // Opus is written in Ogg

// ffprobe format names. These are matched against the comma-separated parts of ffprobe's
// format_name, so "mov", "mp4" and "m4a" each count as an MPEG-4 container.
constexpr std::string_view wavNames[] = {"wav", "w64"};
constexpr std::string_view aiffNames[] = {"aiff"};
constexpr std::string_view cafNames[] = {"caf"};
constexpr std::string_view flacNames[] = {"flac"};
constexpr std::string_view mpeg4Names[] = {"mp4", "m4a", "mov"};
constexpr std::string_view mp3Names[] = {"mp3"};
constexpr std::string_view oggNames[] = {"ogg"};

constexpr auto canonical = &ChannelLayouts::canonicalTag;

// Entries must follow ExportFormat's case order. Example for a probed file with parts
// "mov,mp4,m4a" and codec "aac": no record before alac names any of them. Alac's first listed name
// that the file has is "mp4". Alac then fails on "alac" != "aac", and aac names "mp4" and matches,
// so the result is aac. The caf, flac and mp3 records have no nativeCodec, so any codec in those
// native containers is accepted.
constexpr ExportCodec codecs[] = {
    {.format = ExportFormat::wav, .writer = Writer::pcmFile, .formatID = AudioFormatID::linearPCM,
     .fileType = AudioFileTypeID::wave, .largeFileType = AudioFileTypeID::rf64, .fileNames = wavFileNames,
     .bigEndian = false, .layoutTag = canonical, .encoderNarrowsRates = false, .nativeFileTypes = wavFiles,
     .nativeCodec = AudioFormatID::linearPCM, .ffmpegFormats = wavNames, .ffmpegCodec = "pcm_*"},
    {.format = ExportFormat::aiff, .writer = Writer::pcmFile, .formatID = AudioFormatID::linearPCM,
     .fileType = AudioFileTypeID::aiff, .largeFileType = std::nullopt, .fileNames = aiffFileNames, .bigEndian = true,
     .layoutTag = canonical, .encoderNarrowsRates = false, .nativeFileTypes = aiffFiles,
     .nativeCodec = AudioFormatID::linearPCM, .ffmpegFormats = aiffNames, .ffmpegCodec = "pcm_*"},
    {.format = ExportFormat::caf, .writer = Writer::pcmFile, .formatID = AudioFormatID::linearPCM,
     .fileType = AudioFileTypeID::caf, .largeFileType = std::nullopt, .fileNames = cafFileNames, .bigEndian = false,
     .layoutTag = canonical, .encoderNarrowsRates = false, .nativeFileTypes = cafFiles, .nativeCodec = std::nullopt,
     .ffmpegFormats = cafNames, .ffmpegCodec = ""},
    {.format = ExportFormat::flac, .writer = Writer::codecFile, .formatID = AudioFormatID::flac,
     .fileType = AudioFileTypeID::flac, .largeFileType = std::nullopt, .fileNames = flacFileNames, .bigEndian = false,
     .layoutTag = canonical, .encoderNarrowsRates = false, .nativeFileTypes = flacFiles, .nativeCodec = std::nullopt,
     .ffmpegFormats = flacNames, .ffmpegCodec = ""},
    {.format = ExportFormat::alac, .writer = Writer::codecFile, .formatID = AudioFormatID::appleLossless,
     .fileType = AudioFileTypeID::m4a, .largeFileType = std::nullopt, .fileNames = mpeg4FileNames, .bigEndian = false,
     .layoutTag = &ChannelLayouts::alacTag, .encoderNarrowsRates = false, .nativeFileTypes = mpeg4Files,
     .nativeCodec = AudioFormatID::appleLossless, .ffmpegFormats = mpeg4Names, .ffmpegCodec = "alac"},
    {.format = ExportFormat::aac, .writer = Writer::codecFile, .formatID = AudioFormatID::mpeg4AAC,
     .fileType = AudioFileTypeID::m4a, .largeFileType = std::nullopt, .fileNames = mpeg4FileNames, .bigEndian = false,
     .layoutTag = &ChannelLayouts::aacTag, .encoderNarrowsRates = true, .nativeFileTypes = aacFiles,
     .nativeCodec = AudioFormatID::mpeg4AAC, .ffmpegFormats = mpeg4Names, .ffmpegCodec = "aac"},
    {.format = ExportFormat::mp3, .writer = Writer::mp3, .formatID = AudioFormatID::mpegLayer3, .fileType = 0,
     .largeFileType = std::nullopt, .fileNames = mp3FileNames, .bigEndian = false, .layoutTag = nullptr,
     .encoderNarrowsRates = false, .nativeFileTypes = mp3Files, .nativeCodec = std::nullopt, .ffmpegFormats = mp3Names,
     .ffmpegCodec = ""},
    {.format = ExportFormat::opus, .writer = Writer::oggOpus, .formatID = AudioFormatID::opus, .fileType = 0,
     .largeFileType = std::nullopt, .fileNames = opusFileNames, .bigEndian = false, .layoutTag = nullptr,
     .encoderNarrowsRates = false, .nativeFileTypes = oggFiles, .nativeCodec = AudioFormatID::opus,
     .ffmpegFormats = oggNames, .ffmpegCodec = "opus"},
};

// A linear search for `name` among `containers`.
template <typename Name>
bool names(std::span<const Name> containers, const Name& name) {
  return std::ranges::find(containers, name) != containers.end();
}

// The rule of exportFormatOfNativeFile and exportFormatOfProbedFile, with `containersOf` a
// record's container names and `holdsCodec` whether the file's codec is the one it needs.
template <typename Name, typename Containers, typename HoldsCodec>
std::optional<ExportFormat> exportFormatOf(std::span<const Name> fileContainers, Containers containersOf,
                                           HoldsCodec holdsCodec) {
  // `picked` is the record's first container, in the record's own order, that the file lists; the
  // file's own order plays no part.
  for (const ExportCodec& picker : codecs) {
    const std::span<const Name> containers = containersOf(picker);
    const auto picked = std::ranges::find_if(containers, [&](const Name& name) { return names(fileContainers, name); });
    if (picked == containers.end()) continue;
    for (const ExportCodec& codec : codecs)
      if (names(containersOf(codec), *picked) && holdsCodec(codec)) return codec.format;
    // Once a container is picked, no other container the file lists is tried, so a codec match
    // failure here gives none.
    return std::nullopt;
  }
  return std::nullopt;
}

// Keeps codecs[caseIndex(format)] in exportCodec pointing at that format's own record.
static_assert(isCaseTable(codecs, &ExportCodec::format), "one record per export format, in case order");

} // namespace

std::span<const ExportCodec> exportCodecs() { return codecs; }

const ExportCodec& exportCodec(ExportFormat format) { return codecs[caseIndex(format)]; }

std::optional<ExportFormat> exportFormatOfNativeFile(uint32_t fileType, uint32_t formatID) {
  // The native reader reports a single file type, so it is wrapped as a one-element list for the
  // shared rule.
  const uint32_t fileTypes[] = {fileType};
  // A record without nativeCodec accepts any formatID.
  return exportFormatOf<uint32_t>(
      fileTypes, [](const ExportCodec& codec) { return codec.nativeFileTypes; },
      [formatID](const ExportCodec& codec) { return !codec.nativeCodec || *codec.nativeCodec == formatID; });
}

std::optional<ExportFormat> exportFormatOfProbedFile(std::span<const std::string_view> formatNames,
                                                     std::string_view codecName) {
  return exportFormatOf<std::string_view>(
      formatNames, [](const ExportCodec& codec) { return codec.ffmpegFormats; },
      [codecName](const ExportCodec& codec) {
        const std::string_view wanted = codec.ffmpegCodec;
        // "pcm_*" matches by prefix, so "pcm_s16le" and "pcm_f32be" both hold WAV's and AIFF's
        // codec.
        if (wanted.ends_with('*')) return codecName.starts_with(wanted.substr(0, wanted.size() - 1));
        // An empty name accepts any codec; otherwise the names must be equal.
        return wanted.empty() || codecName == wanted;
      });
}

} // namespace quar
