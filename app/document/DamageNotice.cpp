/*
 * Turns the damage record of a file just read into the notice the editor shows, or into none.
 * Cases are tried in a fixed order and the first that fits wins. Audio that was read whole gives a
 * note, with lostAudio false. A stream of another kind, with no damage and no shortfall, gives a
 * warning about that stream alone. Anything else gives a "damaged" warning. Its informative text
 * compares the length read with the length stated, then adds where the first damage lies and where
 * the unread stream begins.
 */
#include "document/DamageNotice.h"

#include <charconv>
#include <utility>

#include "base/QuarError.h"
#include "support/TimeFormat.h"

namespace {

// Lengths as the window shows them, or to the millisecond where that would show two different
// lengths as the same.
std::pair<QString, QString> lengths(int64_t first, int64_t second, double sampleRate) {
  QString a = durationString(first, sampleRate);
  QString b = durationString(second, sampleRate);
  // Two different frame counts that durationString renders alike would otherwise read "states X
  // and holds X", so both fall back to hours, minutes and seconds with three decimals.
  if (a == b && first != second) return {hmsString(first, sampleRate, 3), hmsString(second, sampleRate, 3)};
  return {std::move(a), std::move(b)};
}

// A sample rate as people write it: "8 kHz", "44.1 kHz", "22.05 kHz"; below 1 kHz in Hz.
QString rateText(double hz) {
  // std::to_chars without a format gives the shortest text that reads back as the same double:
  // 44100 Hz gives "44.1 kHz", 8000 gives "8 kHz" and 500 gives "500 Hz".
  const bool kilo = hz >= 1000;
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, kilo ? hz / 1000 : hz).ptr;
  return QString::fromLatin1(digits, static_cast<int>(end - digits)) + (kilo ? QStringLiteral(" kHz") : QStringLiteral(" Hz"));
}

// "MP3, 22.05 kHz, stereo".
QString streamText(const quar::DecodeDamage::OtherStream& stream) {
  const int channels = stream.channelCount;
  return QString::fromStdString(stream.codecName) + QStringLiteral(", ") + rateText(stream.sampleRate) +
         QStringLiteral(", ") +
         (channels == 1   ? QStringLiteral("mono")
          : channels == 2 ? QStringLiteral("stereo")
                          : QStringLiteral("%1 channels").arg(channels));
}

} // namespace

std::optional<DamageNotice> DamageNotice::of(const QString& name, const quar::AudioFileInfo& info) {
  // A file with no damage record gets no notice at all.
  if (!info.damage) return std::nullopt;
  const quar::DecodeDamage& damage = *info.damage;
  const QString file = QString::fromStdString(quar::curlyQuoted(name.toStdString()));
  const int64_t read = info.frameCount;
  const double rate = info.sampleRate;
  const std::optional<int64_t> declared = damage.declaredFrames;

  // Only notes from here on. The order decides which single fact is told: a wrong stated rate
  // hides trailing data, and trailing data hides a missing length.
  if (damage.audioIntact) {
    if (damage.statedSampleRate)
      return DamageNotice{false, QStringLiteral("The file %1 states another sample rate than its audio has.").arg(file),
                          QStringLiteral("It states %1; its audio, at %2, was read whole.")
                              .arg(rateText(*damage.statedSampleRate), rateText(rate))};
    // Trailing data is told only when the length agrees or is not stated. With a stated length
    // that differs, the length mismatch below is told instead.
    if (damage.bytesAfterAudio && (!declared || *declared == read))
      return DamageNotice{false, QStringLiteral("The file %1 holds other data after its audio.").arg(file),
                          QStringLiteral("All %1 of its audio was read.").arg(durationString(read, rate))};
    if (!declared)
      return DamageNotice{false, QStringLiteral("The file %1 doesn\u2019t state its length.").arg(file),
                          QStringLiteral("All %1 of it was read.").arg(durationString(read, rate))};
    // Intact audio whose stated length matches, with none of the facts above, needs no notice even
    // though a damage record exists.
    if (*declared == read) return std::nullopt;
    const auto [stated, held] = lengths(*declared, read, rate);
    return DamageNotice{false, QStringLiteral("The file %1 states another length than it holds.").arg(file),
                        QStringLiteral("It states %1 and holds %2, all of which was read.").arg(stated, held)};
  }

  // A stream of another kind after the audio read: the reading ends where it begins.
  const std::optional<quar::DecodeDamage::OtherStream>& other = damage.otherStream;
  // The reading stops where the other stream starts, so the frame count read is also that stream's
  // position.
  const QString otherBegins = hmsString(read, rate, 3);
  // A warning about the stream alone fits only when nothing is damaged and the file is not shorter
  // than it states. Otherwise the damaged text below tells of the stream at its end.
  if (other && !damage.firstDamageFrame && !(declared && *declared > read))
    return DamageNotice{true, QStringLiteral("The file %1 holds another stream from %2 on.").arg(file, otherBegins),
                        QStringLiteral("Only the audio before it was read; the stream that follows (%1) was not.")
                            .arg(streamText(*other))};

  const QString reach = other ? QStringLiteral("up to another stream") : QStringLiteral("to its end");
  QString informative;
  // Read less than stated: the informative text gives only the shortfall.
  if (declared && *declared > read) {
    const auto [got, stated] = lengths(read, *declared, rate);
    informative = QStringLiteral("Only %1 of the %2 it states could be read.").arg(got, stated);
  } else if (declared && *declared < read) {
    const auto [got, stated] = lengths(read, *declared, rate);
    informative = QStringLiteral("It could be read %1 (%2, more than the %3 it states), but parts of it may be "
                                 "missing or wrong.")
                      .arg(reach, got, stated);
  } else {
    informative = QStringLiteral("It could be read %1 (%2), but parts of it may be missing or wrong.")
                      .arg(reach, durationString(read, rate));
  }
  // A first damage position at or past the frames read is left out, since nothing there was read.
  if (damage.firstDamageFrame && *damage.firstDamageFrame < read)
    informative += QStringLiteral(" The first damaged part is at %1.").arg(hmsString(*damage.firstDamageFrame, rate, 3));
  if (other)
    informative +=
        QStringLiteral(" The stream from %1 on (%2) was not read.").arg(otherBegins, streamText(*other));
  return DamageNotice{true, QStringLiteral("The file %1 is damaged.").arg(file), informative};
}
