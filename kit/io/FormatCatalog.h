// FormatCatalog: the export format a file extension or a uniform type identifier stands for,
// used to pick the encoder when saving under a chosen type, the extensions written files of each
// format take, which a typed name chooses among, and the extensions of audio files the program
// knows. Pure lookups over fixed tables; safe on any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/AudioFormats.h"

namespace quar {

struct FormatCatalog {
  // Case-insensitive; one leading dot is ignored ("WAV", ".wav" -> wav; "..wav" -> none).
  static std::optional<ExportFormat> exportFormatForFileExtension(std::string_view fileExtension);
  // The identifiers the formats' records claim first (exact match), then the extensions the
  // type registry lists for the identifier (matched without regard to case), in its order.
  static std::optional<ExportFormat> exportFormatForTypeIdentifier(std::string_view identifier);
  // The extensions (lower case, no dot) a written file of the format takes, its fileExtension
  // first: WAV's also name RF64 ("rf64") and Wave64 ("w64") containers, Opus's its Ogg container
  // ("ogg", "oga").
  static std::vector<std::string_view> writtenFileExtensions(ExportFormat format);
  // The formats whose written files take the extension (writtenFileExtensions): the one that
  // claims it (exportFormatForFileExtension) first, then the others in allCases order.
  // Case-insensitive; one leading dot is ignored.
  static std::vector<ExportFormat> exportFormatsWritingFileExtension(std::string_view fileExtension);
  // Whether the extension is one of an audio file that the program reads or writes ("ogg",
  // "wma", "rf64"); what follows a name's last dot otherwise ("v2", "2 final") is part of the
  // name. Case-insensitive; one leading dot is ignored.
  static bool isAudioFileExtension(std::string_view fileExtension);
};

} // namespace quar
