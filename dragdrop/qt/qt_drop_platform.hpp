#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <set>

#include "dragdrop/drag_drop.hpp"

namespace veltorin {

// The drop receiver's platform side on Qt. A handle names a widget of the program; starting a
// receiver on it lets the widget accept drops and puts this object's event filter on it, which
// hands each drop of local files to the module's current receiver and refuses every other drag.
class QtDropPlatform : public QObject, public DropPlatform {
  Q_OBJECT

 public:
  // The one platform object; made on first use and set as the module's platform.
  static QtDropPlatform& Instance();
  ~QtDropPlatform() override;

  // A positive handle naming the widget, the same for as long as it lives; 0 for no widget.
  [[nodiscard]] std::int32_t HandleOf(QWidget* widget);
  // The widget a handle names; none once the widget is destroyed.
  [[nodiscard]] QWidget* WidgetOf(std::int32_t handle) const;

  void AcceptFiles(std::int32_t hwnd, bool accept) override;
  std::intptr_t Hook(std::int32_t hwnd) override;
  void Unhook(std::int32_t hwnd, std::intptr_t previous) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtDropPlatform();
  void Forget(QObject* widget);

  std::int32_t nextHandle_ = 1;
  std::map<std::int32_t, QPointer<QWidget>> widgets_;
  std::map<const QObject*, std::int32_t> handles_;
  std::set<const QObject*> hooked_;
};

}  // namespace veltorin
