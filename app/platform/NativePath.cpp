#include "platform/NativePath.h"

#include <QDir>

#include <system_error>

namespace NativePath {

namespace {

constexpr char16_t escapeBase = 0xDC00;  // + a byte from 0x80 to 0xFF

// Whether the code unit at `i` stands for a byte: in the escapes' range and not the low half of a
// surrogate pair.
bool escapeAt(QStringView path, qsizetype i) {
  const char16_t unit = path[i].unicode();
  return unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF && !(i > 0 && path[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `at` (1 to 4), 0 when the bytes there are not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at) {
  const auto byte = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  const unsigned lead = byte(at);
  const auto continues = [&](qsizetype i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(at + i) >= low && byte(at + i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

} // namespace

QString fromBytes(QByteArrayView bytes) {
  QString path;
  qsizetype start = 0;  // of the UTF-8 since the last byte that is not
  for (qsizetype at = 0; at < bytes.size();) {
    if (const qsizetype length = sequenceLength(bytes, at)) {
      at += length;
      continue;
    }
    path += QString::fromUtf8(bytes.sliced(start, at - start));
    path += QChar(static_cast<char16_t>(escapeBase + static_cast<unsigned char>(bytes[at])));
    start = ++at;
  }
  return path + QString::fromUtf8(bytes.sliced(start));
}

QByteArray toBytes(QStringView path) {
  QByteArray bytes;
  bytes.reserve(path.size());
  qsizetype start = 0;  // of the text since the last escape
  for (qsizetype i = 0; i < path.size(); ++i) {
    if (!escapeAt(path, i)) continue;
    bytes += path.sliced(start, i - start).toUtf8();
    bytes += static_cast<char>(path[i].unicode() - escapeBase);
    start = i + 1;
  }
  return bytes + path.sliced(start).toUtf8();
}

std::filesystem::path of(const QString& path) { return std::filesystem::path(toBytes(path).toStdString()); }

std::filesystem::path of(const QUrl& url) { return of(url.toLocalFile()); }

QStringList arguments(int argc, const char* const* argv) {
  QStringList list;
  for (int i = 1; i < argc; ++i) list << fromBytes(argv[i]);
  return list;
}

QString absolute(const QString& path) {
  // QFileInfo and QDir::currentPath() go through Qt's decoding, which loses the escapes.
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return QDir::cleanPath(fromBytes(current.native()) + QLatin1Char('/') + path);
}

QString displayed(QString path) {
  for (qsizetype i = 0; i < path.size(); ++i)
    if (escapeAt(path, i)) path[i] = QChar::ReplacementCharacter;
  return path;
}

} // namespace NativePath
