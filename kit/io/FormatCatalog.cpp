/*
 * Answers format questions from three tables: the export format records' claimed extensions and
 * identifiers, a built-in registry of uniform type identifiers with their extensions, and each
 * export codec's written file names. Every extension query first passes through listedExtension,
 * so callers may pass any case and one leading dot. Identifier lookups fall back to the registry,
 * whose extensions then go through the extension lookup. The audio-extension check merges all
 * these tables with the decoder's own extension lists into one set, built on first use.
 */
#include "io/FormatCatalog.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/ExportCodec.h"

namespace quar {

namespace {

// Each byte is cast to unsigned char before std::tolower, since passing a negative char (bytes
// above 127) to it is undefined.
std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// An extension as the tables list it: lower case, without one leading dot.
std::string listedExtension(std::string_view fileExtension) {
  std::string extension = lowercased(fileExtension);
  // Only one dot goes: "..wav" becomes ".wav", which no table lists, so it matches nothing.
  if (extension.starts_with('.')) extension.erase(0, 1);
  return extension;
}

struct TypeEntry {
  std::string_view identifier;
  std::vector<std::string_view> extensions;
};

// The uniform type identifiers of audio and related files with their extensions, preferred
// extension first.
const std::vector<TypeEntry>& typeRegistry() {
  // A function-local static, built once on first call with thread-safe initialization. The broad
  // identifiers at the top list no extensions, so the identifier fallback answers none for them.
  static const std::vector<TypeEntry> registry{
      {"public.data", {}},
      {"public.content", {}},
      {"public.audiovisual-content", {}},
      {"public.audio", {}},
      {"public.movie", {}},
      {"com.microsoft.waveform-audio", {"wav", "wave", "bwf"}},
      {"public.aiff-audio", {"aiff", "aif"}},
      {"public.aifc-audio", {"aifc", "aiff", "aif"}},
      {"com.apple.coreaudio-format", {"caf"}},
      {"org.xiph.flac", {"flac"}},
      {"public.mpeg-4-audio", {"m4a", "m4b", "m4p"}},
      {"com.apple.m4a-audio", {"m4a"}},
      {"com.apple.m4b-audio", {"m4b"}},
      {"com.apple.protected-mpeg-4-audio", {"m4p"}},
      {"public.aac-audio", {"aac", "adts"}},
      {"public.mp3", {"mp3"}},
      {"public.mpeg-4", {"mp4", "mpeg4"}},
      {"public.3gpp", {"3gp", "3gpp"}},
      {"public.3gpp2", {"3g2", "3gp2"}},
      {"com.apple.quicktime-movie", {"mov", "qt"}},
      {"public.ulaw-audio", {"au", "snd", "ulw"}},
      {"public.midi-audio", {"mid", "midi"}},
      {"org.xiph.opus", {"opus"}},
      {"org.xiph.ogg-audio", {"oga", "ogg"}},
      {"org.xiph.ogg-vorbis", {"ogg"}},
      {"org.matroska.mka", {"mka"}},
      {"org.webmproject.webm", {"webm"}},
      {"com.microsoft.windows-media-wma", {"wma"}},
  };
  return registry;
}

} // namespace

std::optional<ExportFormat> FormatCatalog::exportFormatForFileExtension(std::string_view fileExtension) {
  const std::string extension = listedExtension(fileExtension);
  // Records are searched in exportFormatRecords order; the first that claims the extension wins.
  for (const ExportFormatRecord& record : exportFormatRecords())
    if (std::ranges::find(record.claimedExtensions, extension) != record.claimedExtensions.end()) return record.format;
  return std::nullopt;
}

std::optional<ExportFormat> FormatCatalog::exportFormatForTypeIdentifier(std::string_view identifier) {
  for (const ExportFormatRecord& record : exportFormatRecords())
    if (std::ranges::find(record.claimedTypeIdentifiers, identifier) != record.claimedTypeIdentifiers.end())
      return record.format;
  // The fallback: the first registry entry equal to the identifier without regard to case decides.
  // Its extensions are tried in listed order, e.g. "public.aifc-audio" tries "aifc", then "aiff",
  // then "aif".
  const std::string wanted = lowercased(identifier);
  for (const auto& entry : typeRegistry()) {
    if (lowercased(entry.identifier) != wanted) continue;
    for (std::string_view extension : entry.extensions)
      if (const auto format = exportFormatForFileExtension(extension)) return format;
    // A matched entry whose extensions no record claims ends the search with none.
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string_view> FormatCatalog::writtenFileExtensions(ExportFormat format) {
  std::vector<std::string_view> extensions;
  for (const ExportCodec::FileName& name : exportCodec(format).fileNames) extensions.push_back(name.extension);
  return extensions;
}

std::vector<ExportFormat> FormatCatalog::exportFormatsWritingFileExtension(std::string_view fileExtension) {
  const std::string extension = listedExtension(fileExtension);
  std::vector<ExportFormat> formats;
  // Collects every codec that writes the extension, in exportCodecs order.
  for (const ExportCodec& codec : exportCodecs())
    if (std::ranges::find(codec.fileNames, extension, &ExportCodec::FileName::extension) != codec.fileNames.end())
      formats.push_back(codec.format);
  if (const auto claimer = exportFormatForFileExtension(extension))
    if (const auto it = std::ranges::find(formats, *claimer); it != formats.end()) std::rotate(formats.begin(), it, it + 1);
  return formats;
}

bool FormatCatalog::isAudioFileExtension(std::string_view fileExtension) {
  // The std::less<> comparator allows lookups by string_view without building a std::string.
  static const std::set<std::string, std::less<>> known = [] {
    std::set<std::string, std::less<>> extensions;
    for (const auto& entry : typeRegistry()) extensions.insert(entry.extensions.begin(), entry.extensions.end());
    for (const ExportFormatRecord& record : exportFormatRecords())
      extensions.insert(record.claimedExtensions.begin(), record.claimedExtensions.end());
    for (const ExportCodec& codec : exportCodecs())
      for (const ExportCodec::FileName& name : codec.fileNames) extensions.emplace(name.extension);
    extensions.insert(AudioDecoder::ffmpegExtensions.begin(), AudioDecoder::ffmpegExtensions.end());
    for (const std::string& extension : AudioDecoder::coreAudioExtensions()) extensions.insert(extension);
    return extensions;
  }();
  const std::string extension = listedExtension(fileExtension);
  // An empty extension, as from "" or ".", is refused before the lookup.
  return !extension.empty() && known.contains(extension);
}

} // namespace quar
