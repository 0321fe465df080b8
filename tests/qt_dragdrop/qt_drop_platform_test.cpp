/*
 * Sends synthetic drag-enter and drop events to real Qt line edits and checks what a hooked
 * receiver reports and whether the events were accepted. A HookedBox joins a box to a receiver
 * through the platform's integer handle, but nothing is delivered until the test calls StartDrag.
 * FileDrag builds the payload, DragAndDrop delivers it and returns the flags, and the test then
 * reads the event count and names from the HookedBox. The module's state outlives a single test,
 * so it is released around each one.
 */
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "dragdrop/drag_drop.hpp"
#include "dragdrop/qt/qt_drop_platform.hpp"

using veltorin::CDrag_Drop;
using veltorin::QtDropPlatform;
namespace Module = veltorin::CDrag_Drop_Module;

class QtDropPlatformTest : public QObject {
  Q_OBJECT

 private:
  // A path box hooked by a started receiver that counts its events.
  struct HookedBox {
    // Members are destroyed in reverse order, so the receiver reference held here is dropped while
    // the box still exists.
    QLineEdit box;
    std::shared_ptr<CDrag_Drop> receiver = CDrag_Drop::Create();
    int events = 0;

    HookedBox() {
      // A line edit accepts drops by default. With that off, a later acceptDrops() of true must
      // come from StartDrag.
      box.setAcceptDrops(false);
      box.show();
      // The callback captures this, so a HookedBox must stay at its address while the receiver can
      // still call it.
      receiver->FilesDroped = [this] { ++events; };
      receiver->DragHwnd(QtDropPlatform::Instance().HandleOf(&box));
    }
    [[nodiscard]] std::vector<std::string> Names() const {
      std::vector<std::string> names;
      for (std::int16_t i = 0; i < receiver->FileCount(); ++i) {
        names.push_back(receiver->FileName(i));
      }
      return names;
    }
  };

  // Mime data as a file manager gives it: the file URLs, and the paths as plain text too.
  static std::unique_ptr<QMimeData> FileDrag(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    // The text gives the line edit something it could insert itself, which the checks for an empty
    // box would reveal.
    data->setText(paths.join('\n'));
    return data;
  }

  // Sends a drag-enter and then a drop; returns whether each was accepted, and as what.
  struct Outcome {
    bool enterAccepted;
    bool dropAccepted;
    Qt::DropAction dropAction;
  };
  static Outcome DragAndDrop(QWidget& target, const QMimeData& data,
                             Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    const QPoint centre = target.rect().center();
    // Neither event owns the mime data, so the caller must keep it alive until both have been
    // handled.
    QDragEnterEvent enter(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    // The drop is sent even after a refused enter, unlike in a real drag, so its refusal is tested
    // separately.
    QDropEvent drop(QPointF(centre), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
  }

 private slots:
  // QtTest runs this before every test and cleanup after it, even after a failed check. By then
  // the test's local HookedBox is gone.
  void init() { Module::Release(); }
  void cleanup() { Module::Release(); }

  void fileDropReachesReceiverTrimmed() {
    HookedBox hooked;
    QCOMPARE(hooked.receiver->StartDrag(), 1);
    QVERIFY(hooked.box.acceptDrops());

    // The outer spaces of the second path must go while the one inside "old site" stays. The last
    // path must arrive as UTF-8, with é as the bytes C3 A9.
    auto data = FileDrag({"/srv/www/index.html", "  /srv/www/old site  ", "/srv/caf\u00e9"});
    Outcome outcome = DragAndDrop(hooked.box, *data);

    QVERIFY(outcome.enterAccepted);
    QVERIFY(outcome.dropAccepted);
    QCOMPARE(outcome.dropAction, Qt::CopyAction);  // never a move of the user's files
    QCOMPARE(hooked.events, 1);
    QCOMPARE(hooked.receiver->FileCount(), std::int16_t{3});
    const std::vector<std::string> expected = {"/srv/www/index.html", "/srv/www/old site",
                                               "/srv/caf\xC3\xA9"};
    QVERIFY(hooked.Names() == expected);
    QCOMPARE(hooked.box.text(), QString());  // the box did not insert the dropped text itself
  }

  void nameThatIsNotUtf8KeepsItsBytes() {
    HookedBox hooked;
    QCOMPARE(hooked.receiver->StartDrag(), 1);
    auto data = std::make_unique<QMimeData>();
    // The raw list is set directly because %E9 decodes to a lone byte E9, which is not valid UTF-8
    // and would be lost in a QString.
    data->setData("text/uri-list", "file:///srv/caf%E9.html\r\nfile:///srv/a%20b\r\n");
    DragAndDrop(hooked.box, *data);
    const std::vector<std::string> expected = {"/srv/caf\xE9.html", "/srv/a b"};
    QVERIFY(hooked.Names() == expected);
  }

  void stopDragEndsDelivery() {
    HookedBox hooked;
    QCOMPARE(hooked.receiver->StartDrag(), 1);
    auto first = FileDrag({"/srv/a"});
    DragAndDrop(hooked.box, *first);
    QCOMPARE(hooked.events, 1);

    QCOMPARE(hooked.receiver->StopDrag(), 1);
    QVERIFY(!hooked.box.acceptDrops());
    auto second = FileDrag({"/srv/b", "/srv/c"});
    DragAndDrop(hooked.box, *second);
    QCOMPARE(hooked.events, 1);
    // Stopping keeps the names of the last delivered drop readable.
    QVERIFY(hooked.Names() == std::vector<std::string>{"/srv/a"});
  }

  // The hooked box takes files and nothing else: text and web links are refused, and the box
  // does not insert them itself.
  void otherDropsAreRefused() {
    HookedBox hooked;
    QCOMPARE(hooked.receiver->StartDrag(), 1);
    // Text set beforehand shows both an insertion and an unwanted clearing.
    hooked.box.setText("/srv/www");
    QMimeData text;
    text.setText("dragged text");
    QMimeData web;
    web.setUrls({QUrl("https://example.org/page.html")});
    web.setText("https://example.org/page.html");
    for (const QMimeData* data : std::initializer_list<const QMimeData*>{&text, &web}) {
      const Outcome outcome = DragAndDrop(hooked.box, *data);
      QVERIFY(!outcome.enterAccepted);
      QVERIFY(!outcome.dropAccepted);
    }
    QCOMPARE(hooked.events, 0);
    QCOMPARE(hooked.box.text(), QString("/srv/www"));
  }

  void moveOnlyFileDragIsRefused() {
    HookedBox hooked;
    QCOMPARE(hooked.receiver->StartDrag(), 1);
    auto data = FileDrag({"/srv/a"});
    // With only a move on offer there is no copy to choose, and a source may delete its files
    // after an accepted move.
    Outcome outcome = DragAndDrop(hooked.box, *data, Qt::MoveAction);
    QVERIFY(!outcome.enterAccepted);
    QVERIFY(!outcome.dropAccepted);
    QCOMPARE(hooked.events, 0);
    QCOMPARE(hooked.box.text(), QString());
  }

  void handleNamesWidgetWhileItLives() {
    QtDropPlatform& platform = QtDropPlatform::Instance();
    QCOMPARE(Module::Platform(), static_cast<veltorin::DropPlatform*>(&platform));
    // Null gives 0 and a live widget a positive handle, so 0 never names a widget here.
    QCOMPARE(platform.HandleOf(nullptr), 0);
    auto box = std::make_unique<QLineEdit>();
    const std::int32_t handle = platform.HandleOf(box.get());
    QVERIFY(handle > 0);
    QCOMPARE(platform.HandleOf(box.get()), handle);
    QLineEdit other;
    QVERIFY(platform.HandleOf(&other) != handle);
    QCOMPARE(platform.WidgetOf(handle), static_cast<QWidget*>(box.get()));

    box.reset();
    QCOMPARE(platform.WidgetOf(handle), static_cast<QWidget*>(nullptr));
    // A handle whose widget is gone hooks nothing, and stopping on it is harmless.
    auto receiver = CDrag_Drop::Create();
    receiver->DragHwnd(handle);
    // StartDrag returns 1 even with nothing hooked, so that result alone does not prove a widget
    // was found.
    QCOMPARE(receiver->StartDrag(), 1);
    QCOMPARE(receiver->StopDrag(), 1);
  }
};

QTEST_MAIN(QtDropPlatformTest)
#include "qt_drop_platform_test.moc"
