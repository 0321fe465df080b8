#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace veltorin {

// Keeps a top-level window centred as it opens: over another window while that one is shown,
// over its screen's work area otherwise. The frame the window manager adds is known only once
// the window is mapped, so the window is placed when it is shown with the frame it is expected
// to get, and placed again as soon as its real frame differs from that.
class CentredPlacement : public QObject {
 public:
  // `over` may be null: the screen then. A member of `window`, so it lives no longer.
  CentredPlacement(QWidget& window, QWidget* over);

  // Places the window; call it while the window is being shown, once its size is final.
  void Place();

 private:
  void Check();
  void PlaceWith(const QMargins& frame);

  QWidget& window_;
  QPointer<QWidget> over_;
  QMargins assumed_;
  QTimer watch_;
  int checksLeft_ = 0;
};

// The frame the window manager puts around a top-level widget, as Qt knows it.
[[nodiscard]] QMargins FrameMargins(const QWidget& window);

}  // namespace veltorin
