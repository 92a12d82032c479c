/*
 * Tests how ErrorAlert turns a QuarError into text for an alert. libraryLines strips addresses and
 * repeated lines from library output and keeps its last lines; alertText splits an error into a
 * plain sentence and details built from those lines; show puts that text into a QMessageBox under
 * a heading from the caller; writeFailureReason explains a failed write using the path's bytes.
 * Errors are passed as std::exception_ptr, as the functions take them.
 */
#include <gtest/gtest.h>

#include <QMessageBox>

#include <cerrno>

#include "AppTestSupport.h"
#include "base/QuarError.h"
#include "platform/ErrorAlert.h"
#include "platform/NativePath.h"

using quar::QuarError;

namespace {

// Wraps an error as an exception pointer, the form every ErrorAlert function here takes.
std::exception_ptr errorPointer(const QuarError& error) { return std::make_exception_ptr(error); }

} // namespace

TEST(ErrorAlertTest, LibraryLinesLoseAddressesAndRepeatsAndKeepTheEnd) {
  struct Case {
    QString text;
    QString lines;
  };
  // In the second case, stripping addresses makes both "decode_frame() failed" lines equal; the
  // earlier one is dropped, leaving three lines. The third case keeps only the last three of five
  // lines, and a text of blank lines gives an empty string.
  const Case cases[] = {
      {QStringLiteral("[flac @ 0x5561a2b3c4d0] decode_frame() failed"), QStringLiteral("[flac] decode_frame() failed")},
      {QStringLiteral("ffmpeg: [flac @ 0x55] invalid residual\n[flac @ 0x55] decode_frame() failed\n"
                      "[flac @ 0x66] invalid residual\n[flac @ 0x66] decode_frame() failed\n\n"),
       QStringLiteral("ffmpeg: [flac] invalid residual\n[flac] invalid residual\n[flac] decode_frame() failed")},
      {QStringLiteral("one\ntwo\nthree\nfour\nfive"), QStringLiteral("three\nfour\nfive")},
      {QStringLiteral("  \n \n"), QString()},
      {QStringLiteral("[aac @ 0xdeadbeef] [mov @ 0x1f] nested"), QStringLiteral("[aac] [mov] nested")},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorAlert::libraryLines(c.text), c.lines) << c.text.toStdString();
}

TEST(ErrorAlertTest, TheSentenceQuotesNoLibraryAndTheDetailsHoldItsLastLines) {
  QString flood;
  // Each of these 200 lines differs only in its address, so once addresses are stripped they
  // collapse into one line in the details.
  for (int i = 0; i < 200; ++i)
    flood += QStringLiteral("[flac @ 0x5561ab%1] decode_frame() failed\n").arg(i % 7);
  flood += QStringLiteral("Error while decoding stream #0:0: Invalid data found when processing input\n");
  struct Case {
    QuarError error;
    QString informative;
    QString details;
  };
  const Case cases[] = {
      // Both decoders failed on a damaged file.
      {QuarError::decodeFailed("Native decode error (status 1685348671 'dta?') after 0 frames; ffmpeg: " + flood.toStdString()),
       QStringLiteral("The audio couldn\u2019t be read: the file is damaged or in a form that can\u2019t be decoded."),
       QStringLiteral("Native decode error (status 1685348671 'dta?') after 0 frames\nffmpeg: [flac] decode_frame() failed\n"
                      "Error while decoding stream #0:0: Invalid data found when processing input")},
      // No ffmpeg: the hint stays in the sentence.
      {QuarError::unsupportedFormat("The native reader can\u2019t open the file (status 1954115647 'typ?'); install ffmpeg "
                                    "to open more formats"),
       QStringLiteral("The file\u2019s format isn\u2019t supported. Install ffmpeg to open more formats."),
       QStringLiteral("The native reader can\u2019t open the file (status 1954115647 'typ?')")},
      {QuarError::decodeFailed("ffprobe: /music/x.wav: Invalid data found when processing input"),
       QStringLiteral("The audio couldn\u2019t be read: the file is damaged or in a form that can\u2019t be decoded."),
       QStringLiteral("ffprobe: /music/x.wav: Invalid data found when processing input")},
      // The kit's own words are shown as they are.
      {QuarError::decodeFailed("the file doesn\u2019t exist or can\u2019t be read"),
       QStringLiteral("Couldn\u2019t read the audio: the file doesn\u2019t exist or can\u2019t be read"), QString()},
      {QuarError::codecUnavailable("MP3 export needs the LAME library (libmp3lame)"),
       QStringLiteral("Codec unavailable: MP3 export needs the LAME library (libmp3lame)"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    const ErrorAlert::AlertText text = ErrorAlert::alertText(errorPointer(c.error));
    EXPECT_EQ(text.informative, c.informative);
    EXPECT_EQ(text.details, c.details);
    // For every case, no status code or address reaches the sentence.
    EXPECT_FALSE(text.informative.contains(QStringLiteral("status")));
    EXPECT_FALSE(text.informative.contains(QStringLiteral("0x")));
  }
}

// The alert of a failed open: the heading names the file, the informative text says what failed,
// the details hold the library's last lines.
TEST_F(AppTest, AnErrorAlertKeepsLibraryOutputInItsDetails) {
  const auto error = errorPointer(QuarError::decodeFailed(
      "Native decode error (status 1685348671 'dta?') after 0 frames; ffmpeg: [mp3 @ 0x55aa] Header missing\n"
      "[mp3 @ 0x55aa] Header missing"));
  // A null parent still yields a box; the test owns it and deletes it below.
  QMessageBox* box = ErrorAlert::show(nullptr, error, QStringLiteral("The file \u201Cx.mp3\u201D couldn\u2019t be opened."));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("The file \u201Cx.mp3\u201D couldn\u2019t be opened."));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("The audio couldn\u2019t be read: the file is damaged or in a form that can\u2019t be decoded."));
  EXPECT_EQ(box->detailedText(),
            QStringLiteral("Native decode error (status 1685348671 'dta?') after 0 frames\nffmpeg: [mp3] Header missing"));
  delete box;
}

// A write's reason names the folder and counts the name in the bytes the system has: a byte that
// is not UTF-8 shows as U+FFFD, as in window titles, and counts as one byte.
TEST(ErrorAlertTest, AWriteFailureNamesAFolderThatIsNotUtf8AndCountsItsNameInBytes) {
  const auto reason = [](int systemError, const QByteArray& path) {
    return ErrorAlert::writeFailureReason(errorPointer(QuarError::encodeFailed("Writing failed", systemError)),
                                          NativePath::fromBytes(path));
  };
  // EROFS names the folder; its invalid byte shows as U+FFFD just before the closing quote.
  const QString readOnly = reason(EROFS, "/tmp/take\xff/out.wav");
  EXPECT_TRUE(readOnly.contains(QStringLiteral("/tmp/take\uFFFD\u201D"))) << readOnly.toStdString();
  // 300 invalid bytes count as 300 bytes in the reason, whatever the number of characters shown.
  const QString tooLong = reason(ENAMETOOLONG, "/tmp/" + QByteArray(300, '\xff'));
  EXPECT_TRUE(tooLong.contains(QStringLiteral("it has 300 bytes"))) << tooLong.toStdString();
}
