#include <gtest/gtest.h>

#include "io/FormatCatalog.h"

using namespace quar;

TEST(FormatCatalog, FileExtensions) {
  const std::vector<std::pair<std::string, std::optional<ExportFormat>>> cases{
      {"wav", ExportFormat::wav},   {".WAV", ExportFormat::wav},  {"WAV", ExportFormat::wav},
      {"..wav", std::nullopt},      {"bwf", ExportFormat::wav},   {"w64", ExportFormat::wav},
      {"AIFC", ExportFormat::aiff}, {"caf", ExportFormat::caf},   {"flac", ExportFormat::flac},
      {"m4a", ExportFormat::aac},   {"mp4", ExportFormat::aac},   {"adts", ExportFormat::aac},
      {"alac", ExportFormat::alac}, {"mp3", ExportFormat::mp3},   {".opus", ExportFormat::opus},
      {"ogg", std::nullopt},        {"", std::nullopt},           {".", std::nullopt},
      {"wav ", std::nullopt},
  };
  for (const auto& [extension, format] : cases)
    EXPECT_EQ(FormatCatalog::exportFormatForFileExtension(extension), format) << extension;
}

TEST(FormatCatalog, TypeIdentifiers) {
  const std::vector<std::pair<std::string, std::optional<ExportFormat>>> cases{
      {"com.apple.m4a-audio", ExportFormat::aac},
      {"com.microsoft.waveform-audio", ExportFormat::wav},
      {"public.aifc-audio", ExportFormat::aiff},
      {"public.flac", ExportFormat::flac},
      {"public.mpeg-3", ExportFormat::mp3},
      {"org.xiph.opus", ExportFormat::opus},
      // Outside the table: the registry's extensions decide, matched without regard to case.
      {"PUBLIC.AIFF-AUDIO", ExportFormat::aiff},
      {"public.mpeg-4", ExportFormat::aac},
      {"public.ulaw-audio", std::nullopt},
      {"public.audio", std::nullopt},
      {"com.example.unregistered", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [identifier, format] : cases)
    EXPECT_EQ(FormatCatalog::exportFormatForTypeIdentifier(identifier), format) << identifier;
}

// The formats a save panel may write under a typed extension: those whose files take it, the
// one the table names for it first.
TEST(FormatCatalog, FormatsWritingAnExtension) {
  using Formats = std::vector<ExportFormat>;
  const std::vector<std::pair<std::string, Formats>> cases{
      {"wav", {ExportFormat::wav}},
      {".WAVE", {ExportFormat::wav}},
      {"aif", {ExportFormat::aiff}},
      {"caf", {ExportFormat::caf}},
      {"flac", {ExportFormat::flac}},
      {"m4a", {ExportFormat::aac, ExportFormat::alac}},
      {"M4A", {ExportFormat::aac, ExportFormat::alac}},
      {"m4b", {ExportFormat::aac, ExportFormat::alac}},
      {"mp4", {ExportFormat::aac, ExportFormat::alac}},
      {"mp3", {ExportFormat::mp3}},
      {"opus", {ExportFormat::opus}},
      // Ogg is the container Opus is written in.
      {"ogg", {ExportFormat::opus}},
      {"OGA", {ExportFormat::opus}},
      {"rf64", {ExportFormat::wav}},
      {"W64", {ExportFormat::wav}},
      {"bwf", {ExportFormat::wav}},
      {"AIFC", {ExportFormat::aiff}},
      // Claimed for reading, but no written file takes them.
      {"alac", {}},
      {"aac", {}},
      {"wma", {}},
      {"", {}},
  };
  for (const auto& [extension, formats] : cases)
    EXPECT_EQ(FormatCatalog::exportFormatsWritingFileExtension(extension), formats) << extension;
  // Each format's extensions lead to it, its own first.
  for (const ExportFormat format : allCases<ExportFormat>()) {
    const auto written = FormatCatalog::writtenFileExtensions(format);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), fileExtension(format));
    for (std::string_view extension : written) {
      const Formats formats = FormatCatalog::exportFormatsWritingFileExtension(extension);
      EXPECT_NE(std::ranges::find(formats, format), formats.end()) << rawValue(format) << " " << extension;
      EXPECT_TRUE(FormatCatalog::isAudioFileExtension(extension)) << extension;
    }
  }
}

// The extensions of audio files the program reads or writes, in any case; anything else after
// a name's last dot is part of the name.
TEST(FormatCatalog, AudioFileExtensions) {
  for (const char* extension : {"wav", "RF64", "w64", "aifc", "ogg", "OGG", "oga", "wma", "aac", "alac", "mka", "au", "opus"})
    EXPECT_TRUE(FormatCatalog::isAudioFileExtension(extension)) << extension;
  for (const char* extension : {"", "v2", "2 final", "Song", "take", "tmp", "txt", "wav "})
    EXPECT_FALSE(FormatCatalog::isAudioFileExtension(extension)) << extension;
}
