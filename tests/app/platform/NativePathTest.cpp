#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include <filesystem>
#include <string>

#include "platform/NativePath.h"

namespace {

// Names as the system may hold them: any bytes but '/' and NUL. Each comes back byte for byte
// through QString and QUrl, and shows what is not UTF-8 as U+FFFD.
TEST(NativePath, PathsKeepTheirBytesThroughTextAndUrls) {
  const struct {
    const char* what;
    std::string bytes;
    QString shown;
  } cases[] = {
      {"ASCII", "/tmp/take 1.wav", QStringLiteral("/tmp/take 1.wav")},
      {"UTF-8", "/tmp/\xc3\xa9t\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5.wav", QStringLiteral("/tmp/\u00e9t\u00e9 \u266b \U0001F3B5.wav")},
      {"Latin-1 bytes", "/tmp/\xff\xfe.wav", QStringLiteral("/tmp/\uFFFD\uFFFD.wav")},
      {"a sequence cut short", "/tmp/\xe2\x99.wav", QStringLiteral("/tmp/\uFFFD\uFFFD.wav")},
      {"an overlong form", "/tmp/\xc0\xaf.wav", QStringLiteral("/tmp/\uFFFD\uFFFD.wav")},
      // U+DC80 in UTF-8 form: the very code unit an escaped byte becomes.
      {"an encoded surrogate", "/tmp/\xed\xb2\x80.wav", QStringLiteral("/tmp/\uFFFD\uFFFD\uFFFD.wav")},
      {"beyond U+10FFFF", "/tmp/\xf4\x90\x80\x80", QStringLiteral("/tmp/\uFFFD\uFFFD\uFFFD\uFFFD")},
      {"a stray byte after a pair", "/tmp/\xf0\x9f\x8e\xb5\xb5", QStringLiteral("/tmp/\U0001F3B5\uFFFD")},
      // U+10080 is the pair D800 DC80: its low half is no escape.
      {"a pair whose low half looks like an escape", "/tmp/\xf0\x90\x82\x80\x80", QStringLiteral("/tmp/\U00010080\uFFFD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = NativePath::fromBytes(c.bytes);
    EXPECT_EQ(NativePath::toBytes(path).toStdString(), c.bytes);
    EXPECT_EQ(NativePath::of(path).native(), c.bytes);
    EXPECT_EQ(NativePath::of(QUrl::fromLocalFile(path)).native(), c.bytes);
    EXPECT_EQ(NativePath::displayed(path), c.shown);
    const char* argv[] = {"quarnel", c.bytes.c_str()};
    EXPECT_EQ(NativePath::arguments(2, argv), QStringList{path});
  }
}

TEST(NativePath, ARelativePathIsMadeAbsoluteAgainstTheWorkingFolderWithItsBytes) {
  const std::string current = std::filesystem::current_path().native();
  EXPECT_EQ(NativePath::toBytes(NativePath::absolute(NativePath::fromBytes("x/../a\xff.wav"))).toStdString(),
            current + "/a\xff.wav");
  EXPECT_EQ(NativePath::toBytes(NativePath::absolute(NativePath::fromBytes("/b/./\xfe/c.wav"))).toStdString(), "/b/\xfe/c.wav");
}

} // namespace
