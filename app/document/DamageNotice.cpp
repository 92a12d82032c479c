#include "document/DamageNotice.h"

#include <utility>

#include "base/Numbers.h"
#include "base/QuarError.h"
#include "support/TimeFormat.h"

namespace {

// Lengths to one decimal, or to the millisecond where one decimal would show two different
// lengths as the same.
std::pair<QString, QString> lengths(int64_t first, int64_t second, double sampleRate) {
  const int decimals = hmsString(first, sampleRate, 1) == hmsString(second, sampleRate, 1) ? 3 : 1;
  return {hmsString(first, sampleRate, decimals), hmsString(second, sampleRate, decimals)};
}

} // namespace

std::optional<DamageNotice> DamageNotice::of(const QString& name, const quar::AudioFileInfo& info) {
  if (!info.damage) return std::nullopt;
  const quar::DecodeDamage& damage = *info.damage;
  const QString file = QString::fromStdString(quar::curlyQuoted(name.toStdString()));
  const int64_t read = info.frameCount;
  const double rate = info.sampleRate;
  const std::optional<int64_t> declared = damage.declaredFrames;

  if (damage.audioIntact) {
    if (damage.statedSampleRate)
      return DamageNotice{false, QStringLiteral("The file %1 states another sample rate than its audio has.").arg(file),
                          QStringLiteral("It states %1 Hz; its audio, at %2 Hz, was read whole.")
                              .arg(QString::fromStdString(quar::formatDouble(*damage.statedSampleRate)),
                                   QString::fromStdString(quar::formatDouble(rate)))};
    if (!declared)
      return DamageNotice{false, QStringLiteral("The file %1 doesn\u2019t state its length.").arg(file),
                          QStringLiteral("All %1 of it was read.").arg(hmsString(read, rate, 1))};
    if (*declared == read) return std::nullopt;
    const auto [stated, held] = lengths(*declared, read, rate);
    return DamageNotice{false, QStringLiteral("The file %1 states another length than it holds.").arg(file),
                        QStringLiteral("It states %1 and holds %2, all of which was read.").arg(stated, held)};
  }

  QString informative;
  if (declared && *declared > read) {
    const auto [got, stated] = lengths(read, *declared, rate);
    informative = QStringLiteral("Only %1 of the %2 it states could be read.").arg(got, stated);
  } else if (declared && *declared < read) {
    const auto [got, stated] = lengths(read, *declared, rate);
    informative = QStringLiteral("It could be read to its end (%1, more than the %2 it states), but parts of it may "
                                 "be missing or wrong.")
                      .arg(got, stated);
  } else {
    informative = QStringLiteral("It could be read to its end (%1), but parts of it may be missing or wrong.")
                      .arg(hmsString(read, rate, 1));
  }
  if (damage.firstDamageFrame && *damage.firstDamageFrame < read)
    informative += QStringLiteral(" The first damaged part is at %1.").arg(hmsString(*damage.firstDamageFrame, rate, 3));
  return DamageNotice{true, QStringLiteral("The file %1 is damaged.").arg(file), informative};
}
