/*
 * Turns a stored exception into the text and box of a warning alert. alertText splits a QuarError
 * message on "; " into the program's own parts and parts that quote a library or command-line
 * tool. When something is quoted, the alert leads with a sentence chosen by the error's kind,
 * followed by the program's parts as sentences, and the quoted lines, tidied by libraryLines, go
 * in the details. makeBox builds a self-deleting box from that text and skips cancellations, and
 * present shows it window-modally over a parent or application-modally without one.
 * showWriteFailure puts in a write-failure reason when the error gives one and keeps the full
 * description as details.
 */
#include "platform/ErrorAlert.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <new>

#include "base/MemoryLimit.h"
#include "base/QuarError.h"
#include "platform/NativePath.h"

namespace ErrorAlert {

namespace {

// What failed, by the kind of error, when its message quotes a library.
QString failureSentence(quar::QuarError::Kind kind) {
  using Kind = quar::QuarError::Kind;
  switch (kind) {
  case Kind::unsupportedFormat: return QStringLiteral("The file\u2019s format isn\u2019t supported.");
  case Kind::decodeFailed: return QStringLiteral("The audio couldn\u2019t be read: the file is damaged or in a form that can\u2019t be decoded.");
  case Kind::encodeFailed: return QStringLiteral("The audio couldn\u2019t be written.");
  case Kind::codecUnavailable: return QStringLiteral("A codec it needs isn\u2019t available.");
  case Kind::cancelled:
  // These kinds give no failure sentence of their own.
  case Kind::outOfSpace: break;
  }
  return {};
}

// A part of a message as a sentence of its own: capitalised, ending in a full stop.
QString sentence(QString part) {
  part = part.trimmed();
  if (part.isEmpty()) return part;
  // Only the first character is raised and the rest keeps its case: "no such file" becomes "No
  // such file.".
  part[0] = part[0].toUpper();
  if (!part.endsWith(QLatin1Char('.'))) part += QLatin1Char('.');
  return part;
}

// The box of show(), not yet shown; null for a cancellation.
QMessageBox* makeBox(QWidget* window, std::exception_ptr error, const QString& heading) {
  // A null error also gives no box, so callers may pass along whatever they got.
  if (!error || isCancellation(error)) return nullptr;
  const AlertText text = alertText(error);
  // Without a heading, the informative text becomes the main text and none is set below it; with a
  // heading, it goes below the heading.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quarnel"), heading.isEmpty() ? text.informative : heading,
                              QMessageBox::Ok, window);
  box->setObjectName(QStringLiteral("errorAlert"));
  if (!heading.isEmpty()) box->setInformativeText(text.informative);
  if (!text.details.isEmpty()) box->setDetailedText(text.details);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QMessageBox* present(QMessageBox* box) {
  if (!box) return nullptr;
  // With a parent, open() makes the box modal to that window; without one, it blocks the whole
  // application. Neither call waits for an answer.
  if (box->parentWidget()) {
    box->open();
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
  return box;
}

} // namespace

bool quotesLibrary(const QString& part) {
  // Any one of four marks counts: a leading tool name, a bracketed "[name @ 0x…]" context, the
  // word "status" followed by a number, or a line break.
  static const QRegularExpression marks(QStringLiteral(R"(^(ffmpeg|ffprobe): |\[[^\]\n]+ @ 0x[0-9a-fA-F]+\]|\bstatus -?\d+|\n)"));
  return marks.match(part).hasMatch();
}

QString libraryLines(const QString& text) {
  static const QRegularExpression address(QStringLiteral(R"(\[([^\]\n@]+?) @ 0x[0-9a-fA-F]+\])"));
  QStringList lines;
  for (QString line : text.split(QLatin1Char('\n'))) {
    // Example: "[dec @ 0x1a2b] bad frame" becomes "[dec] bad frame", so repeats that differ only
    // in address compare equal.
    line = line.replace(address, QStringLiteral("[\\1]")).trimmed();
    if (line.isEmpty()) continue;
    lines.removeAll(line);  // a repeat counts where it last stands
    lines.append(line);
  }
  // Only the last maxDetailLines distinct lines are kept: with n lines more than the limit, the
  // first n are dropped.
  return lines.mid(std::max<qsizetype>(lines.size() - maxDetailLines, 0)).join(QLatin1Char('\n'));
}

AlertText alertText(std::exception_ptr error) {
  try {
    // Rethrowing is how the exception's type is found; a null error throws nothing and falls
    // through to the description.
    if (error) std::rethrow_exception(error);
  } catch (const quar::QuarError& e) {
    // A tool's name heads its lines once.
    static const QRegularExpression tool(QStringLiteral("^(ffmpeg|ffprobe): "));
    QStringList own;
    QStringList quotes;
    // Example: "couldn't open; ffmpeg: x; y" gives the own part "couldn't open" and the single
    // quote "ffmpeg: x; y".
    const QStringList parts = QString::fromStdString(e.message()).split(QStringLiteral("; "));
    for (qsizetype i = 0; i < parts.size(); ++i) {
      if (tool.match(parts[i]).hasMatch()) {
        // A tool's text comes last and may hold "; " itself.
        quotes.append(parts.mid(i).join(QStringLiteral("; ")));
        break;
      }
      (quotesLibrary(parts[i]) ? quotes : own).append(parts[i]);
    }
    // With nothing quoted, the description alone is the text and there are no details.
    if (quotes.isEmpty()) return {description(error), {}};
    QStringList sentences{failureSentence(e.kind())};
    for (const QString& part : own) sentences.append(sentence(part));
    QStringList details;
    for (const QString& part : quotes) {
      const QRegularExpressionMatch named = tool.match(part);
      // The tool's prefix is taken off before tidying and put back in front of the tidied lines.
      const QString lines = libraryLines(named.hasMatch() ? part.mid(named.capturedLength()) : part);
      if (!lines.isEmpty()) details.append(named.captured(0) + lines);
    }
    return {sentences.join(QLatin1Char(' ')), details.join(QLatin1Char('\n'))};
  } catch (...) {
  }
  // A null error or an exception of any other type ends here.
  return {description(error), {}};
}

bool isCancellation(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const quar::QuarError& e) {
    // A QuarError is a cancellation only by its kind; a CancellationError always is.
    return e.kind() == quar::QuarError::Kind::cancelled;
  } catch (const quar::CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

QString description(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const quar::QuarError& e) {
    return QString::fromStdString(e.errorDescription());
  } catch (const std::bad_alloc&) {
    // The memory-limit note is added only when a limit is in force, that is, when the string is
    // non-empty.
    const std::string limit = quar::memoryLimitInForce();
    return QStringLiteral("There isn\u2019t enough memory for the audio.") +
           (limit.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(limit));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  // Reached for a null error and for exceptions not derived from std::exception.
  return QStringLiteral("An unknown error occurred.");
}

QString writeFailureReason(std::exception_ptr error, const QString& path) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const quar::QuarError& e) {
    return QString::fromStdString(e.writeFailureReason(NativePath::of(path)));
  } catch (...) {
  }
  return {};
}

QMessageBox* show(QWidget* window, std::exception_ptr error, const QString& heading) {
  return present(makeBox(window, error, heading));
}

QMessageBox* showWriteFailure(QWidget* window, std::exception_ptr error, const QString& heading, const QString& path) {
  QMessageBox* box = makeBox(window, error, heading);
  // The reason replaces the informative text only when a box exists and the error gave a reason;
  // the full description then replaces any quoted details.
  if (const QString reason = writeFailureReason(error, path); box && !reason.isEmpty()) {
    box->setInformativeText(reason);
    box->setDetailedText(description(error));
  }
  return present(box);
}

} // namespace ErrorAlert
