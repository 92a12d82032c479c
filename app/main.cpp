#include <QApplication>

#include "AppDelegate.h"
#include "platform/ControlFocus.h"
#include "platform/DesktopEntry.h"
#include "platform/Icons.h"
#include "platform/JobPool.h"
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/SingleInstance.h"
#include "platform/WheelGuard.h"
#include "widgets/Theme.h"
#include "window/EditorWindowController.h"

int main(int argc, char* argv[]) {
  Platform::configureMemory();
  QApplication app(argc, argv);
  Platform::configureApplication();
  Theme::keepDisabledTextReadable();
  QGuiApplication::setDesktopFileName(QString::fromUtf16(DesktopEntry::identifier));
  // What QApplication left of the command line, with names that are not UTF-8 as they are.
  const QStringList files = NativePath::arguments(argc, argv);
  // A program already running takes the files, and this launch ends.
  SingleInstance instance;
  switch (instance.start(files)) {
  case SingleInstance::Role::handedOver: return 0;
  case SingleInstance::Role::refused: return 1;
  case SingleInstance::Role::listening:
  case SingleInstance::Role::alone: break;
  }
  WheelGuard::install();
  ControlFocus::install();
  EditorWindowController::installAsDocumentWindow();
  QApplication::setWindowIcon(Icons::get(QStringLiteral("waveform")));
  // Documents close through their windows and Quit; the no-document window quits when closed.
  QApplication::setQuitOnLastWindowClosed(false);

  int status = 0;
  {
    AppDelegate delegate;
    delegate.startLaunching();
    delegate.openFiles(files);
    delegate.hearLaterLaunches(instance);
    delegate.finishLaunching();
    status = QApplication::exec();
  }
  // Saves still writing finish before the program ends.
  JobPool::userInitiated().waitForDone();
  return status;
}
