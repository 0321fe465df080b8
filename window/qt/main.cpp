#include <QApplication>
#include <QString>
#include <cstdio>
#include <optional>
#include <string_view>

#include "dragdrop/drag_drop.hpp"
#include "window/qt/frm_main.hpp"
#include "window/window_state.hpp"

#ifndef VELTORIN_VERSION
#define VELTORIN_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: veltorin [--help | --version]\n"
    "Opens the Veltorin window, which rewrites 8-bit text files (old web pages) in\n"
    "place: each byte from 0x80 to 0xFF becomes the text its charset's table gives,\n"
    "as a rule an HTML entity. Pick a charset, type or drop a file or folder into\n"
    "the path box and press Enter. The settings are kept in Veltorin.ini.\n"
    "The window takes no other options; Qt's own (such as -platform or -style) are\n"
    "handed to Qt. For scripts, see veltorin-convert --help.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n";

// --help and --version are answered before Qt starts, so they need no display.
std::optional<int> AnswerInformationOptions(int argc, char* argv[]) {
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argument == "--version") version = true;
  }
  if (!version) return std::nullopt;
  std::fputs("veltorin " VELTORIN_VERSION "\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> answered = AnswerInformationOptions(argc, argv)) return *answered;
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
