#include <QApplication>
#include <QString>

#include "dragdrop/drag_drop.hpp"
#include "window/qt/frm_main.hpp"
#include "window/window_state.hpp"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veltorin"));
  // Equal to the window's caption, so Qt appends nothing to any title.
  QApplication::setApplicationDisplayName(QString::fromUtf8(veltorin::kProgramTitle));
  QGuiApplication::setDesktopFileName(QStringLiteral(VELTORIN_APP_ID));
  QApplication::setWindowIcon(veltorin::ProgramIcon());

  int exitCode = 0;
  {
    veltorin::frmMain window;
    if (window.Form_Load()) {
      window.show();
      exitCode = QApplication::exec();
    }
  }
  // The drop receiver lives until the end of the program; a started one stops as it goes.
  veltorin::CDrag_Drop_Module::Release();
  return exitCode;
}
