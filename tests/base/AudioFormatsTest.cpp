/*
 * Checks the export-format tables and their lookups, how encode settings are normalised and
 * carried in JSON, how equality and hashing agree for settings and file info, the exact wording of
 * errors, and the text form of UUIDs. The record table is checked against the order of allCases.
 * Normalisation cases trace each setting to the depth and bit rate its format allows. A shared
 * template checks hash against equality one field at a time, and the out-of-space wording is
 * checked again in a run under an address-space limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/AudioFormats.h"
#include "base/MemoryLimit.h"
#include "base/QuarError.h"
#include "base/Uuid.h"
#include "support/AddressSpaceLimit.h"

using namespace quar;

// fromRawValue gives an empty result for an unknown name or number, which EXPECT_FALSE reads; the
// raw bit depth 0 is float32, while 8 and 64 are not values. wav has no list of sample rates, and
// opus lists only 48000.
TEST(ExportFormat, TablesAndRawValues) {
  EXPECT_EQ(allCases<ExportFormat>().size(), 8u);
  EXPECT_EQ(allCases<ExportFormat>().front(), ExportFormat::wav);
  EXPECT_EQ(fromRawValue<ExportFormat>(std::string("opus")), ExportFormat::opus);
  EXPECT_FALSE(fromRawValue<ExportFormat>(std::string("ogg")));
  EXPECT_EQ(displayName(ExportFormat::caf), "Core Audio (CAF)");
  EXPECT_EQ(fileExtension(ExportFormat::alac), "m4a");
  EXPECT_EQ(typeIdentifier(ExportFormat::aac), typeIdentifier(ExportFormat::alac));
  EXPECT_TRUE(isPCM(ExportFormat::aiff));
  EXPECT_FALSE(isPCM(ExportFormat::flac));
  EXPECT_TRUE(isLossy(ExportFormat::opus));
  EXPECT_FALSE(supportedSampleRates(ExportFormat::wav));
  EXPECT_EQ(*supportedSampleRates(ExportFormat::opus), std::vector<double>{48000});
  EXPECT_EQ(fromRawValue<PCMBitDepth>(0), PCMBitDepth::float32);
  EXPECT_FALSE(fromRawValue<PCMBitDepth>(8));
  EXPECT_FALSE(fromRawValue<PCMBitDepth>(64));
  EXPECT_EQ(displayName(PCMBitDepth::int24), "24-bit");
  EXPECT_EQ(displayName(PCMBitDepth::float32), "32-bit float");
  EXPECT_EQ(bits(PCMBitDepth::float32), 32);
  EXPECT_EQ(displayName(DitherMode::tpdf), "Triangular (TPDF)");
}

// The PCM containers hold as many channels as libsndfile writes; FLAC, ALAC and AAC hold 8.
TEST(ExportFormat, MaxChannelsIsWhatTheContainerHolds) {
  // The eight pairs match the eight cases of allCases, so each format is checked once; its raw
  // value labels a failure.
  const std::pair<ExportFormat, int> limits[] = {
      {ExportFormat::wav, 1024}, {ExportFormat::aiff, 1024}, {ExportFormat::caf, 1024}, {ExportFormat::flac, 8},
      {ExportFormat::alac, 8},   {ExportFormat::aac, 8},     {ExportFormat::mp3, 2},    {ExportFormat::opus, 2},
  };
  for (const auto& [format, limit] : limits) EXPECT_EQ(maxChannels(format), limit) << rawValue(format);
}

TEST(ExportFormat, OneRecordPerCaseInCaseOrder) {
  // auto makes records a value of whatever exportFormatRecords returns, so the address check below
  // passes only if that value refers to the storage that exportFormatRecord indexes.
  const auto records = exportFormatRecords();
  ASSERT_EQ(records.size(), allCases<ExportFormat>().size());
  for (size_t i = 0; i < records.size(); ++i) {
    const ExportFormat format = allCases<ExportFormat>()[i];
    // The projection counts the records whose format equals this case; a count of one means the
    // format is neither missing nor doubled.
    EXPECT_EQ(std::ranges::count(records, format, &ExportFormatRecord::format), 1) << i;
    EXPECT_EQ(records[i].format, format) << i;
    EXPECT_EQ(&exportFormatRecord(format), &records[i]) << i;
  }
}

// Saving under a typed extension or a chosen type needs each name to stand for one format,
// written as the lookups compare it (extensions lower case); normalising to the nearest bit
// rate (the lower on a tie) and the pickers need the rate lists strictly ascending.
TEST(ExportFormat, RecordsClaimEachNameOnceAndListRatesAscending) {
  // The sets span all records, so a name claimed by two formats fails on its second insert.
  std::set<std::string_view> extensions, identifiers;
  for (const ExportFormatRecord& record : exportFormatRecords()) {
    SCOPED_TRACE(std::string(record.rawValue));
    for (const std::string_view extension : record.claimedExtensions) {
      EXPECT_TRUE(extensions.insert(extension).second) << extension;
      // The cast to unsigned char keeps isupper defined for bytes above 127.
      EXPECT_FALSE(std::ranges::any_of(extension, [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
          << extension;
    }
    for (const std::string_view identifier : record.claimedTypeIdentifiers)
      EXPECT_TRUE(identifiers.insert(identifier).second) << identifier;
    // adjacent_find with greater_equal stops at the first rate that is not below the next one, so
    // reaching end means strictly ascending; empty and one-entry lists pass.
    EXPECT_TRUE(std::ranges::adjacent_find(record.bitRates, std::greater_equal<>()) == record.bitRates.end());
    EXPECT_TRUE(std::ranges::adjacent_find(record.sampleRates, std::greater_equal<>()) == record.sampleRates.end());
  }
}

TEST(EncodeSettings, Normalisation) {
  struct Case {
    ExportFormat format;
    PCMBitDepth depth;
    int64_t rate;
    PCMBitDepth expectedDepth;
    int64_t expectedRate;
  };
  using enum PCMBitDepth;
  // flac and aiff turn int32 and float32 into int24, while wav keeps float32 and a bit rate of
  // 999. mp3 112 becomes 96 and aac 80 becomes 64: the nearest listed rate, the lower one on a
  // tie. opus clamps 500 to 256 and 0 to 60.
  const Case cases[] = {
      {ExportFormat::flac, int32, 256, int24, 256},   {ExportFormat::flac, float32, 256, int24, 256},
      {ExportFormat::aiff, float32, 256, int24, 256}, {ExportFormat::wav, float32, 256, float32, 256},
      {ExportFormat::aac, int16, 128, int16, 128},    {ExportFormat::wav, int16, 999, int16, 999},
      {ExportFormat::mp3, int24, 112, int24, 96},     {ExportFormat::aac, int24, 80, int24, 64},
      {ExportFormat::opus, int24, 500, int24, 256},   {ExportFormat::opus, int24, 0, int24, 60},
      {ExportFormat::mp3, int24, 224, int24, 224},
      // Decoded settings may hold any Int: the distance must not overflow.
      {ExportFormat::aac, int24, INT64_MIN, int24, 64}, {ExportFormat::mp3, int24, INT64_MAX, int24, 320},
  };
  for (const auto& c : cases) {
    // The fields, in order: format, bit depth, bit rate in kbps, dither, sample rate.
    EncodeSettings s{c.format, c.depth, c.rate, DitherMode::none, 44100.0};
    auto n = s.normalized();
    EXPECT_EQ(n.bitDepth, c.expectedDepth) << rawValue(c.format);
    EXPECT_EQ(n.bitRateKbps, c.expectedRate) << rawValue(c.format);
    // The sample rate passes through normalisation untouched.
    EXPECT_EQ(n.sampleRate, 44100.0);
  }
  auto mp3 = EncodeSettings::defaults(ExportFormat::mp3);
  EXPECT_EQ(mp3.bitRateKbps, 320);
  EXPECT_EQ(mp3.bitDepth, int24);
  EXPECT_EQ(mp3.dither, DitherMode::tpdf);
  EXPECT_FALSE(mp3.sampleRate);
  EXPECT_EQ(EncodeSettings::defaults(ExportFormat::opus).bitRateKbps, 160);
  EXPECT_EQ(EncodeSettings::defaults(ExportFormat::flac).bitRateKbps, 256);
}

TEST(EncodeSettings, JsonForm) {
  EncodeSettings flac = EncodeSettings::defaults(ExportFormat::flac);
  // Keys come out in alphabetical order, and there is no sampleRate key while the rate is unset.
  EXPECT_EQ(Json(flac).dump(), R"({"bitDepth":24,"bitRateKbps":256,"dither":"tpdf","format":"flac"})");
  flac.sampleRate = 48000;
  EXPECT_EQ(Json(flac).get<EncodeSettings>(), flac);

  // A bit depth of 0 decodes to float32, its raw value, and a missing sampleRate key leaves the
  // rate unset.
  auto decoded = Json::parse(R"({"format":"wav","bitDepth":0,"bitRateKbps":128,"dither":"none"})").get<EncodeSettings>();
  EXPECT_EQ(decoded.bitDepth, PCMBitDepth::float32);
  EXPECT_FALSE(decoded.sampleRate);

  // In order, these fail on: a depth that is no raw value, a fractional depth, a depth given as a
  // string, a missing bit rate, an unknown format, an unknown dither, a sampleRate that is not a
  // number, and a top level that is not an object.
  const char* failures[] = {
      R"({"format":"wav","bitDepth":20,"bitRateKbps":128,"dither":"none"})",
      R"({"format":"wav","bitDepth":24.7,"bitRateKbps":128,"dither":"none"})",
      R"({"format":"wav","bitDepth":"24","bitRateKbps":128,"dither":"none"})",
      R"({"format":"wav","bitDepth":24,"dither":"none"})",
      R"({"format":"ogg","bitDepth":24,"bitRateKbps":128,"dither":"none"})",
      R"({"format":"wav","bitDepth":24,"bitRateKbps":128,"dither":"tri"})",
      R"({"format":"wav","bitDepth":24,"bitRateKbps":128,"dither":"none","sampleRate":"x"})",
      R"([1,2])",
  };
  for (const char* text : failures) EXPECT_THROW(Json::parse(text).get<EncodeSettings>(), DecodingError) << text;
  // A whole number written with a decimal point is still accepted as a depth, unlike 24.7 above.
  EXPECT_EQ(Json::parse(R"({"format":"wav","bitDepth":24.0,"bitRateKbps":128,"dither":"none"})")
                .get<EncodeSettings>().bitDepth, PCMBitDepth::int24);

  flac.sampleRate = std::nan("");
  // A NaN rate cannot be written, so converting the settings to Json throws.
  EXPECT_THROW(Json j = flac, EncodingError);
}

// duration is frames divided by the sample rate. While the rate is 0, 48000 frames give 0 rather
// than a division by zero; at 48000 Hz they give 1 second.
TEST(AudioFileInfo, DurationAndEquality) {
  AudioFileInfo info;
  info.frameCount = 48000;
  EXPECT_EQ(info.duration(), 0);
  info.sampleRate = 48000;
  EXPECT_EQ(info.duration(), 1);
  AudioFileInfo other = info;
  other.decoderName = "ffmpeg";
  EXPECT_NE(info, other);
}

// Equal values hash alike (0.0 and -0.0 included), and every field takes part: values that
// differ in any one field are told apart by the hash.
template <typename T>
void expectHashFollowsEquality(const T& base, const T& equal, const std::vector<T>& oneFieldChanged) {
  // Every changed value must hash apart from the base and from every other changed value, and the
  // set of hashes catches a clash when a second insert fails. A copy must hash like its original,
  // and a set of two equal values holds one.
  const std::hash<T> hash;
  EXPECT_EQ(base, equal);
  EXPECT_EQ(hash(base), hash(equal));
  std::unordered_set<size_t> hashes{hash(base)};
  for (size_t i = 0; i < oneFieldChanged.size(); ++i) {
    EXPECT_NE(oneFieldChanged[i], base) << i;
    EXPECT_TRUE(hashes.insert(hash(oneFieldChanged[i])).second) << i;
    EXPECT_EQ(hash(oneFieldChanged[i]), hash(T(oneFieldChanged[i]))) << i;
  }
  const std::unordered_set<T> set{base, equal};
  EXPECT_EQ(set.size(), 1u);
}

TEST(EncodeSettings, HashFollowsEquality) {
  EncodeSettings base = EncodeSettings::defaults(ExportFormat::flac);
  // 0.0 and -0.0 compare equal but differ in their bits, so the hash must treat the two alike.
  base.sampleRate = 0.0;
  EncodeSettings equal = base;
  equal.sampleRate = -0.0;
  std::vector<EncodeSettings> changed(5, base);
  changed[0].format = ExportFormat::wav;
  changed[1].bitDepth = PCMBitDepth::int16;
  changed[2].bitRateKbps = 128;
  changed[3].dither = DitherMode::none;
  changed[4].sampleRate = 44100;
  // An unset rate differs from one that holds 0.0.
  changed.push_back(base);
  changed.back().sampleRate.reset();
  expectHashFollowsEquality(base, equal, changed);
}

TEST(AudioFileInfo, HashFollowsEquality) {
  AudioFileInfo base;
  base.url = std::filesystem::path("/music/take.wav");
  base.containerName = "WAVE";
  base.codecName = "Linear PCM";
  base.sampleRate = 48000;
  base.channelCount = 2;
  base.bitDepth = 24;
  base.bitRateKbps = 2304;
  base.frameCount = 96000;
  base.fileSize = 576044;
  base.nativeExportFormat = ExportFormat::wav;
  base.decoderName = "Native";
  AudioFileInfo equal = base;
  // Each of the fourteen copies changes one field; damage is changed by giving it a value where
  // the base has none.
  std::vector<AudioFileInfo> changed(14, base);
  changed[0].url = std::filesystem::path("/music/other.wav");
  changed[1].containerName = "AIFF";
  changed[2].codecName = "FLAC";
  changed[3].sampleRate = 44100;
  changed[4].channelCount = 1;
  changed[5].bitDepth = 16;
  changed[6].isFloat = true;
  changed[7].bitRateKbps.reset();
  changed[8].frameCount = 95999;
  changed[9].fileSize.reset();
  changed[10].isLossy = true;
  changed[11].nativeExportFormat = ExportFormat::aiff;
  changed[12].decoderName = "ffmpeg";
  changed[13].damage.emplace().declaredFrames = 120000;
  changed.push_back(base);
  changed.back().url.reset();
  expectHashFollowsEquality(base, equal, changed);
}

// Each description is compared in full; an empty message still leaves the colon and the space.
TEST(QuarError, DescriptionsAreExact) {
  EXPECT_EQ(QuarError::unsupportedFormat("x").errorDescription(), "Unsupported format: x");
  EXPECT_EQ(QuarError::decodeFailed("").errorDescription(), "Couldn\xE2\x80\x99t read the audio: ");
  EXPECT_EQ(QuarError::encodeFailed("m").errorDescription(), "Couldn\xE2\x80\x99t write the audio: m");
  EXPECT_EQ(QuarError::codecUnavailable("m").errorDescription(), "Codec unavailable: m");
  EXPECT_EQ(QuarError::cancelled().errorDescription(), "Cancelled");
  EXPECT_STREQ(QuarError::cancelled().what(), "Cancelled");
  EXPECT_EQ(QuarError::decodeFailed("a").kind(), QuarError::Kind::decodeFailed);
}

// The cause of a failed write in words, naming the folder (made absolute); none for an error
// that met no system error.
TEST(QuarError, WriteFailureReasonsNameTheFolder) {
  // Relative paths are resolved against the working directory, so this is the folder expected for
  // take.wav.
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    int systemError;
    std::filesystem::path file;
    std::string reason;
  };
  // The folder is the file's parent with ".." folded away, so /media/disk/../card/a.wav names
  // /media/card. A system error of 0, or EINVAL, gives no reason.
  const Case cases[] = {
      {EROFS, "/media/disk/../card/a.wav", "The folder \u201C/media/card\u201D is on a disk that can only be read."},
      {ENOSPC, "take.wav", "There isn\u2019t enough space on the disk for the file in the folder \u201C" + here + "\u201D."},
      {EACCES, "/sys/a.wav", "You don\u2019t have permission to write in the folder \u201C/sys\u201D."},
      {ENAMETOOLONG, "/tmp/" + std::string(256, 'n'),
       "The file name is too long: it has 256 bytes, and names in the folder \u201C/tmp\u201D can have at most 255."},
      {0, "/tmp/a.wav", ""},
      {EINVAL, "/tmp/a.wav", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuarError::encodeFailed("Writing audio failed", c.systemError).writeFailureReason(c.file), c.reason)
        << c.systemError;
  EXPECT_EQ(QuarError::decodeFailed("x").writeFailureReason("/tmp/a.wav"), "");
}

// A refusal names only what refused it. A full disk is told as such; a folder that cannot hold
// the audio at all (memory being short too) says why, in the words a failed save uses, and names
// no limit on memory, also where one is in force; where the address-space limit leaves no room,
// the limit alone is named.
TEST(QuarError, OutOfSpaceNamesOnlyWhatRefusedTheAudio) {
  const std::string memory = "There isn\u2019t enough memory for the audio.";
  const struct {
    int error;
    std::string description;
  } cases[] = {
      {ENOSPC, "There isn\u2019t enough space on the disk for the audio in the folder \u201C/c/Q\u201D."},
      {EDQUOT, "There isn\u2019t enough space on the disk for the audio in the folder \u201C/c/Q\u201D."},
      {EROFS, memory + " The folder \u201C/c/Q\u201D is on a disk that can only be read."},
      {EACCES, memory + " You don\u2019t have permission to write in the folder \u201C/c/Q\u201D."},
      {ENOTDIR, memory + " The folder \u201C/c/Q\u201D doesn\u2019t exist: part of its path is a file."},
      {EIO, memory + " The disk that holds the folder \u201C/c/Q\u201D reported an error while writing."},
      {ENODEV, memory + " The folder \u201C/c/Q\u201D can\u2019t hold audio."},
      {ENOMEM, memory + " The system lets no more of it be kept in the folder \u201C/c/Q\u201D."},
  };
  // ENOSPC and EDQUOT read as a full disk alone; every other code puts the memory sentence first,
  // then says what the folder did. The folder stays the message, and the code is kept as given.
  for (const auto& c : cases) {
    const QuarError error = QuarError::outOfSpace("/c/Q", c.error);
    EXPECT_EQ(error.errorDescription(), c.description) << c.error;
    EXPECT_EQ(error.message(), "/c/Q");
    EXPECT_EQ(error.systemError(), c.error);
  }
  // The description of outOfAddressSpace is checked only under the limit below.
  const QuarError refusal = QuarError::outOfAddressSpace("/c/Q");
  EXPECT_EQ(refusal.kind(), QuarError::Kind::outOfSpace);
  EXPECT_EQ(refusal.systemError(), ENOMEM);
  EXPECT_EQ(refusal.message(), "/c/Q");

  // The same under an address-space limit (ulimit -v), one per line.
  const auto limited = quar::testing::runUnderAddressSpaceLimit(int64_t{64} << 20, [&] {
    std::string lines;
    for (const auto& c : cases) lines += QuarError::outOfSpace("/c/Q", c.error).errorDescription() + "\n";
    return lines + QuarError::outOfAddressSpace("/c/Q").errorDescription() + "\n";
  });
  ASSERT_TRUE(limited);
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.description);
  // The limit is named as the run reports it, written by binaryBytes, rather than as the 64 MiB
  // that was asked for.
  expected.push_back(memory + " The program may map at most " + binaryBytes(limited->limit) +
                     " of address space (ulimit -v).");
  std::vector<std::string> lines;
  // Every line ends in a newline, so splitting at newlines loses nothing after the last one.
  for (size_t start = 0, end; (end = limited->text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(limited->text.substr(start, end - start));
  EXPECT_EQ(lines, expected);
}

// The text has 36 characters, with the version digit 4 at index 14 and no lower-case letter, and
// parsing it lower-cased gives the same id. A wrong shape, a letter that is not hex, or a plus
// where a hyphen belongs gives no id.
TEST(Uuid, TextIsUpperCaseAndParsesAnyCase) {
  const Uuid id = Uuid::random();
  const std::string text = id.uuidString();
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z');
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(Uuid::fromString(lower), id);
  EXPECT_NE(Uuid::random(), id);
  EXPECT_FALSE(Uuid::fromString("not-a-uuid"));
  EXPECT_FALSE(Uuid::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5G"));
  EXPECT_FALSE(Uuid::fromString("E621E1F8-C36C+495A-93FC-0C247A3E6E5F"));
}
