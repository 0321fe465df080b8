#include "dragdrop/qt/qt_drop_platform.hpp"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

namespace veltorin {
namespace {

// The local paths of a drop of file URLs, in the drop's order, as the bytes of the file system.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // The URL's own percent-encoded bytes: a name that is not UTF-8 would not survive a round
    // trip through QString.
    QByteArray bytes =
        url.host().isEmpty()
            ? QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())
            : QFile::encodeName(url.toLocalFile());
    paths.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  return paths;
}

// A file drop is taken as a copy, never a move: accepting a move would let the file manager
// delete the files it dragged here.
std::optional<Qt::DropAction> FileDropAction(Qt::DropActions possible) {
  if (possible & Qt::CopyAction) return Qt::CopyAction;
  if (possible & Qt::LinkAction) return Qt::LinkAction;
  return std::nullopt;
}

}  // namespace

QtDropPlatform& QtDropPlatform::Instance() {
  static QtDropPlatform platform;
  return platform;
}

QtDropPlatform::QtDropPlatform() {
  CDrag_Drop_Module::SetPlatform(this);
}

QtDropPlatform::~QtDropPlatform() {
  // A receiver that outlives this object (the module's, at the end of the program) must not
  // call it any more.
  if (CDrag_Drop_Module::Platform() == this) CDrag_Drop_Module::SetPlatform(nullptr);
}

std::int32_t QtDropPlatform::HandleOf(QWidget* widget) {
  if (widget == nullptr) return 0;
  auto known = handles_.find(widget);
  if (known != handles_.end()) return known->second;
  std::int32_t handle = nextHandle_++;
  widgets_.emplace(handle, widget);
  handles_.emplace(widget, handle);
  connect(widget, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
  return handle;
}

QWidget* QtDropPlatform::WidgetOf(std::int32_t handle) const {
  auto known = widgets_.find(handle);
  return known == widgets_.end() ? nullptr : known->second.data();
}

void QtDropPlatform::Forget(QObject* widget) {
  auto known = handles_.find(widget);
  if (known == handles_.end()) return;
  widgets_.erase(known->second);
  handles_.erase(known);
  hooked_.erase(widget);
}

void QtDropPlatform::AcceptFiles(std::int32_t hwnd, bool accept) {
  if (QWidget* widget = WidgetOf(hwnd)) widget->setAcceptDrops(accept);
}

std::intptr_t QtDropPlatform::Hook(std::int32_t hwnd) {
  QWidget* widget = WidgetOf(hwnd);
  if (widget == nullptr) return 0;  // no widget of ours: nothing hooked
  widget->installEventFilter(this);
  hooked_.insert(widget);
  // The widget's own handling goes on behind the filter, so the token only names the widget.
  return hwnd;
}

void QtDropPlatform::Unhook(std::int32_t hwnd, std::intptr_t /*previous*/) {
  QWidget* widget = WidgetOf(hwnd);
  if (widget == nullptr) return;
  widget->removeEventFilter(this);
  hooked_.erase(widget);
}

bool QtDropPlatform::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return false;
  }
  if (hooked_.count(watched) == 0) return false;
  auto* drop = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent too
  std::vector<std::string> paths = LocalPaths(drop->mimeData());
  std::optional<Qt::DropAction> action = FileDropAction(drop->possibleActions());
  if (paths.empty() || !action) {
    // The window takes files and nothing else: text or a web link, which the widget would
    // insert itself, is refused, and so is a move-only drag of files.
    drop->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    // Exceptions must not cross Qt's event dispatch; the drop's handler skips what fails.
    try {
      CDrag_Drop_Module::DeliverDrop(paths);
    } catch (...) {
    }
  }
  drop->setDropAction(*action);
  drop->accept();
  return true;
}

}  // namespace veltorin
