// What the editor tells of a file whose reading differs from what the file states: what was read
// against the length it states (lengths rounded as the window shows them), where the first damage
// lies, where a stream of another kind that was not read begins, rates as people write them, and
// "damaged" only where audio may be lacking or wrong.
#include <gtest/gtest.h>

#include "document/DamageNotice.h"

using quar::AudioFileInfo;
using quar::DecodeDamage;

namespace {

// Every reading is at 48 kHz, so seconds() converts to frames at this rate, and the notices' "48
// kHz" comes from here.
constexpr double rate = 48000;

// A two-channel reading of `frames` frames; no damage means the reading matches the file, and the
// first case expects no notice for it.
AudioFileInfo reading(int64_t frames, std::optional<DecodeDamage> damage) {
  AudioFileInfo info;
  info.sampleRate = rate;
  info.channelCount = 2;
  info.frameCount = frames;
  info.damage = damage;
  return info;
}

// Leaves audioIntact unset, so every case built on it expects lostAudio. `first` is where the
// damage begins, or nullopt when that place is unknown.
DecodeDamage lost(std::optional<int64_t> declared, std::optional<int64_t> first = std::nullopt) {
  DecodeDamage damage;
  damage.declaredFrames = declared;
  damage.firstDamageFrame = first;
  return damage;
}

// Marks the audio as read whole. `statedRate` is a rate the header claims, for comparison with the
// reading's 48000.
DecodeDamage intact(std::optional<int64_t> declared, std::optional<double> statedRate = std::nullopt) {
  DecodeDamage damage;
  damage.declaredFrames = declared;
  damage.audioIntact = true;
  damage.statedSampleRate = statedRate;
  return damage;
}

// Read whole, with bytes after the audio that hold none of it.
DecodeDamage afterAudio(std::optional<int64_t> declared) {
  DecodeDamage damage = intact(declared);
  damage.bytesAfterAudio = true;
  return damage;
}

// Read up to a stream of another kind, the file stating `declared` frames.
DecodeDamage untilStream(std::optional<int64_t> declared, DecodeDamage::OtherStream other,
                         std::optional<int64_t> first = std::nullopt) {
  // Built on lost(), so a reading cut at another stream still counts as possibly lacking audio.
  DecodeDamage damage = lost(declared, first);
  damage.otherStream = std::move(other);
  return damage;
}

// Truncates toward zero, e.g. seconds(40) is 1,920,000 frames.
int64_t seconds(double s) { return static_cast<int64_t>(s * rate); }

} // namespace

TEST(DamageNotice, SaysWhatWasReadAgainstWhatTheFileStatesAndWhereTheDamageLies) {
  struct Case {
    const char* what;
    // The number of frames actually read, which the notice sets against the stated length.
    int64_t read;
    std::optional<DecodeDamage> damage;
    // Empty: no notice.
    QString text;
    // The detail sentence shown under the headline text.
    QString informative;
    // Defaults to true; only the intact and after-audio cases expect false.
    bool lostAudio = true;
  };
  // This headline is used only for readings that may lack audio; readings that are whole get a
  // headline naming what differs instead.
  const QString damaged = QStringLiteral("The file \u201Cx.mp3\u201D is damaged.");
  // Follows the length when the reading reached the end, or another stream, yet holds damage.
  const QString partsMayBe = QStringLiteral(", but parts of it may be missing or wrong.");
  // Lengths are truncated, not rounded: 8,951,856 frames is 186.497 s, expected as 3:06.49; 2 s
  // plus 100 frames is 2.00208 s, shown as 2.002 s. Under a minute the form is seconds with three
  // decimals, and from a minute on it is m:ss with two. Two lengths over a minute that differ only
  // by 192 frames (4 ms) are shown with three decimals so they still differ. Rates drop trailing
  // zeros (22.05 kHz, 11.025 kHz) and fall to Hz below 1 kHz. First damage at the very end of what
  // was read is not reported as a separate place.
  const Case cases[] = {
      {"a sound file", seconds(40), std::nullopt, {}, {}},
      {"5 ms lost in the middle", seconds(39.995), lost(seconds(40), seconds(20)), damaged,
       QStringLiteral("Only 39.995 s of the 40.000 s it states could be read. The first damaged part is at 0:20.000.")},
      {"the end lost", seconds(30), lost(seconds(45), seconds(30)), damaged,
       QStringLiteral("Only 30.000 s of the 45.000 s it states could be read.")},
      {"lost from an unknown place", seconds(30), lost(seconds(45)), damaged,
       QStringLiteral("Only 30.000 s of the 45.000 s it states could be read.")},
      {"a frame replaced, the length kept", seconds(40), lost(seconds(40), seconds(20.0125)), damaged,
       QStringLiteral("It could be read to its end (40.000 s)") + partsMayBe +
           QStringLiteral(" The first damaged part is at 0:20.012.")},
      {"declaring nothing", seconds(70), lost(std::nullopt), damaged,
       QStringLiteral("It could be read to its end (1:10.00)") + partsMayBe},
      {"read to its end, as the window rounds it", 8'951'856, lost(std::nullopt), damaged,
       QStringLiteral("It could be read to its end (3:06.49)") + partsMayBe},
      {"more than it states, damaged", seconds(70), lost(seconds(30), seconds(31)), damaged,
       QStringLiteral("It could be read to its end (1:10.00, more than the 30.000 s it states)") + partsMayBe +
           QStringLiteral(" The first damaged part is at 0:31.000.")},
      {"lengths a minute long that differ by 4 ms", seconds(70), lost(seconds(70) + 192), damaged,
       QStringLiteral("Only 1:10.000 of the 1:10.004 it states could be read.")},
      {"lengths that differ by 2 ms", seconds(2), lost(seconds(2) + 100), damaged,
       QStringLiteral("Only 2.000 s of the 2.002 s it states could be read.")},
      {"a header that states half", seconds(60), intact(seconds(30)),
       QStringLiteral("The file \u201Cx.mp3\u201D states another length than it holds."),
       QStringLiteral("It states 30.000 s and holds 1:00.00, all of which was read."), false},
      {"a header that states twice as much", seconds(30), intact(seconds(60)),
       QStringLiteral("The file \u201Cx.mp3\u201D states another length than it holds."),
       QStringLiteral("It states 1:00.00 and holds 30.000 s, all of which was read."), false},
      {"a recording that was cut short", seconds(1400), intact(std::nullopt),
       QStringLiteral("The file \u201Cx.mp3\u201D doesn\u2019t state its length."),
       QStringLiteral("All 23:20.00 of it was read."), false},
      {"read whole at the length it states", seconds(30), intact(seconds(30)), {}, {}},
      {"other data after the audio", seconds(40), afterAudio(seconds(40)),
       QStringLiteral("The file \u201Cx.mp3\u201D holds other data after its audio."),
       QStringLiteral("All 40.000 s of its audio was read."), false},
      {"other data after audio that states half of it", seconds(40), afterAudio(seconds(20)),
       QStringLiteral("The file \u201Cx.mp3\u201D states another length than it holds."),
       QStringLiteral("It states 20.000 s and holds 40.000 s, all of which was read."), false},
      {"a header that states another rate", seconds(30), intact(seconds(30), 8000),
       QStringLiteral("The file \u201Cx.mp3\u201D states another sample rate than its audio has."),
       QStringLiteral("It states 8 kHz; its audio, at 48 kHz, was read whole."), false},
      {"a header that states 44.1 kHz", seconds(30), intact(seconds(30), 44100),
       QStringLiteral("The file \u201Cx.mp3\u201D states another sample rate than its audio has."),
       QStringLiteral("It states 44.1 kHz; its audio, at 48 kHz, was read whole."), false},
      {"a header that states 655.35 kHz", seconds(30), intact(seconds(30), 655350),
       QStringLiteral("The file \u201Cx.mp3\u201D states another sample rate than its audio has."),
       QStringLiteral("It states 655.35 kHz; its audio, at 48 kHz, was read whole."), false},
      {"a header that states 1 Hz", seconds(30), intact(seconds(30), 1),
       QStringLiteral("The file \u201Cx.mp3\u201D states another sample rate than its audio has."),
       QStringLiteral("It states 1 Hz; its audio, at 48 kHz, was read whole."), false},
      {"another stream after the audio", seconds(4), untilStream(seconds(4), {"MP3", 22050, 2}),
       QStringLiteral("The file \u201Cx.mp3\u201D holds another stream from 0:04.000 on."),
       QStringLiteral("Only the audio before it was read; the stream that follows (MP3, 22.05 kHz, stereo) was not.")},
      {"another stream of another layer, stating no length", seconds(4.0125),
       untilStream(std::nullopt, {"MPEG Layer II", 11025, 1}),
       QStringLiteral("The file \u201Cx.mp3\u201D holds another stream from 0:04.012 on."),
       QStringLiteral("Only the audio before it was read; the stream that follows (MPEG Layer II, 11.025 kHz, mono) "
                      "was not.")},
      {"another stream after damage", seconds(4), untilStream(seconds(4), {"MP3", 44100, 1}, seconds(2)), damaged,
       QStringLiteral("It could be read up to another stream (4.000 s)") + partsMayBe +
           QStringLiteral(" The first damaged part is at 0:02.000. The stream from 0:04.000 on (MP3, 44.1 kHz, mono) "
                          "was not read.")},
      {"another stream after a frame cut short", seconds(3.9), untilStream(seconds(4), {"MP3", 8000, 2}, seconds(3.9)),
       damaged,
       QStringLiteral("Only 3.900 s of the 4.000 s it states could be read. The stream from 0:03.900 on (MP3, 8 kHz, "
                      "stereo) was not read.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file name is the one the headlines quote.
    const std::optional<DamageNotice> notice = DamageNotice::of(QStringLiteral("x.mp3"), reading(c.read, c.damage));
    // A notice must exist exactly when the case gives headline text.
    ASSERT_EQ(notice.has_value(), !c.text.isEmpty());
    if (!notice) continue;
    EXPECT_EQ(notice->text.toStdString(), c.text.toStdString());
    EXPECT_EQ(notice->informative.toStdString(), c.informative.toStdString());
    EXPECT_EQ(notice->lostAudio, c.lostAudio);
    // Only a reading that may lack audio calls the file damaged, or its parts missing or wrong.
    EXPECT_TRUE(!notice->text.contains(QStringLiteral("damaged")) || c.lostAudio);
    // "missing" may appear only when audio may be lacking and the stated length is not above what
    // was read. A std::optional compares as less than any value when it is nullopt, so a reading
    // with no stated length passes; the dereference of c.damage is reached only for cases that
    // carry damage.
    EXPECT_TRUE(!notice->informative.contains(QStringLiteral("missing")) ||
                (c.lostAudio && c.damage->declaredFrames <= c.read));
  }
}
