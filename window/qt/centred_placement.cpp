#include "window/qt/centred_placement.hpp"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <algorithm>

namespace veltorin {
namespace {

// How long, after it is shown, a window's frame is watched for the window manager's: 5 s, as a
// window manager on a busy machine can take more than a second to frame a new window.
constexpr int kCheckMilliseconds = 20;
constexpr int kChecks = 250;
// While a window shows no frame on X11, every this many checks it is moved to learn it (0.5 s).
constexpr int kChecksBetweenNudges = 25;

bool Shown(const QWidget* widget) {
  return widget != nullptr && widget->isVisible() && !widget->isMinimized();
}

}  // namespace

QMargins FrameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

CentredPlacement::CentredPlacement(QWidget& window, QWidget* over)
    : window_(window), over_(over ? over->window() : nullptr) {
  watch_.setInterval(kCheckMilliseconds);
  connect(&watch_, &QTimer::timeout, this, [this] { Check(); });
}

void CentredPlacement::Place() {
  // Before its first mapping a window has no frame yet; the window it opens over shows the one
  // this window manager gives.
  QMargins frame = FrameMargins(window_);
  if (frame.isNull() && Shown(over_)) frame = FrameMargins(*over_);
  PlaceWith(frame);
  checksLeft_ = kChecks;
  watch_.start();
}

void CentredPlacement::Check() {
  if (!window_.isVisible() || --checksLeft_ <= 0) {
    watch_.stop();
    return;
  }
  const QMargins frame = FrameMargins(window_);
  if (frame != assumed_) {
    PlaceWith(frame);
  } else if (frame.isNull() && (kChecks - checksLeft_) % kChecksBetweenNudges == 0 &&
             QGuiApplication::platformName() == QLatin1String("xcb")) {
    // Qt on X11 reads a window's frame again on its next configure notification; when the one
    // after mapping came before the window manager had framed it, none follows, and the frame
    // stays unknown. A move by a pixel and straight back brings one.
    const QPoint at = window_.pos();
    window_.move(at + QPoint(0, 1));
    window_.move(at);
  }
}

void CentredPlacement::PlaceWith(const QMargins& frame) {
  assumed_ = frame;
  QScreen* screen = Shown(over_) ? over_->screen() : window_.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QPoint centre = Shown(over_) ? over_->frameGeometry().center() : area.center();

  QRect outer(QPoint(), window_.size().grownBy(frame));
  outer.moveCenter(centre);
  // The title bar stays on the screen.
  outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
  outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
  window_.setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), window_.size()));
}

}  // namespace veltorin
