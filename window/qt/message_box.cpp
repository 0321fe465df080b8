#include "window/qt/message_box.hpp"

#include <QAbstractButton>
#include <QShowEvent>
#include <QString>

#include "window/qt/centred_placement.hpp"

namespace veltorin {
namespace {

// A box that opens centred over its window, or over the screen while that is not shown.
class CentredMessageBox : public QMessageBox {
 public:
  explicit CentredMessageBox(QWidget* parent) : QMessageBox(parent), placement_(*this, parent) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // gives the box its final size
    placement_.Place();
  }

 private:
  CentredPlacement placement_;
};

QMessageBox::StandardButton StandardOf(Button button) {
  switch (button) {
    case Button::Ok:
      return QMessageBox::Ok;
    case Button::Yes:
      return QMessageBox::Yes;
    case Button::No:
      return QMessageBox::No;
    case Button::Cancel:
      return QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButtons SetOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return QMessageBox::Ok;
    case Buttons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// The button that Esc and the box's close button stand for: the most harmless one.
Button EscapeOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return Button::Ok;
    case Buttons::YesNo:
      return Button::No;
    case Buttons::YesNoCancel:
      return Button::Cancel;
  }
  return Button::Ok;
}

Button FirstOf(Buttons buttons) {
  return buttons == Buttons::Ok ? Button::Ok : Button::Yes;
}

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent, const MessageBoxRequest& request) {
  std::unique_ptr<QMessageBox> box = std::make_unique<CentredMessageBox>(parent);
  // A path in the text may hold '<' or '&': never read it as rich text.
  box->setTextFormat(Qt::PlainText);
  QString text = QString::fromStdString(request.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box->setText(text);
  box->setIcon(request.icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
  // Qt would otherwise show the executable's name for a box without a title.
  box->setWindowTitle(QString::fromStdString(request.title.value_or(kProgramTitle)));

  const QMessageBox::StandardButtons set = SetOf(request.buttons);
  box->setStandardButtons(set);
  const Button wanted = set.testFlag(StandardOf(request.defaultButton)) ? request.defaultButton
                                                                        : FirstOf(request.buttons);
  box->setDefaultButton(StandardOf(wanted));
  box->setEscapeButton(StandardOf(EscapeOf(request.buttons)));
  return box;
}

Button PressedButton(const QMessageBox& box, Buttons buttons) {
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
      return Button::Ok;
    case QMessageBox::Yes:
      return Button::Yes;
    case QMessageBox::No:
      return Button::No;
    case QMessageBox::Cancel:
      return Button::Cancel;
    default:
      return EscapeOf(buttons);
  }
}

Button ShowMessageBox(QWidget* parent, const MessageBoxRequest& request) {
  std::unique_ptr<QMessageBox> box = BuildMessageBox(parent, request);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  return PressedButton(*box, request.buttons);
}

}  // namespace veltorin
