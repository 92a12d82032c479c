// NativePath: file paths as the system has them, bytes that need not be UTF-8, carried in QString
// and QUrl without loss. A byte that is not part of valid UTF-8 becomes the lone code unit
// U+DC80 + (byte − 0x80), which only these functions turn back into that byte; Qt's own file
// classes would turn it into U+FFFD and miss the file. What opens, probes, stats or writes a
// file a path names goes through of(); what is shown goes through displayed(). Any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>

namespace NativePath {

// The path of the bytes; UTF-8 bytes read as usual.
QString fromBytes(QByteArrayView bytes);
// The bytes of the path, as fromBytes took them.
QByteArray toBytes(QStringView path);

// The system's path of a local file's path or URL, byte for byte.
std::filesystem::path of(const QString& path);
std::filesystem::path of(const QUrl& url);

// The arguments of the command line after the program's name, byte for byte.
QStringList arguments(int argc, const char* const* argv);

// The path made absolute against the working folder and without "." and ".." parts.
QString absolute(const QString& path);

// The path as text to show: each byte that is not UTF-8 as U+FFFD.
QString displayed(QString path);

} // namespace NativePath
