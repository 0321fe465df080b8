#include "window/qt/frm_main.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <exception>

#include "dragdrop/qt/qt_drop_platform.hpp"
#include "settings/profile.hpp"
#include "window/convert_command.hpp"
#include "window/procedures.hpp"
#include "window/qt/message_box.hpp"

namespace veltorin {
namespace {

// The layout is drawn in twips: 1440 to the inch, so 15 to the pixel at 96 dpi.
constexpr double kTwipsPerInch = 1440.0;
constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 2985;

// The window font, narrow enough for "Select the file charset:" in its 113 pixels.
constexpr double kWindowFontPoints = 8.0;
constexpr double kSmallestWindowFontPoints = 6.0;

const char* const kFolderTip = "Type or drag-drop from Explorer";
const char* const kExtensionsTip =
    "File extensions to be processed, comma-separated, no dots. (e.g. html,htm,php,asp)";
const char* const kBackupTip = "When checked, backups files to *.BAK";

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

std::string StdString(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QByteArray Bytes(const std::string& text) {
  return {text.data(), static_cast<qsizetype>(text.size())};
}

// A rectangle given in twips, in pixels at the widget's logical dpi. Edges are rounded, not
// sizes, so neighbours that touch in twips touch in pixels.
QRect TwipsRect(const QWidget& widget, int left, int top, int width, int height) {
  const double x = widget.logicalDpiX() / kTwipsPerInch;
  const double y = widget.logicalDpiY() / kTwipsPerInch;
  const int l = qRound(left * x);
  const int t = qRound(top * y);
  return {l, t, qRound((left + width) * x) - l, qRound((top + height) * y) - t};
}

// The check boxes take clicks anywhere in their width, not only on their box and caption.
constexpr const char* kWholeWidthProperty = "veltorinWholeWidth";

// The application's style, but for two things of this window: a check box marked whole-width
// takes clicks across its whole width, and screen readers are given that same extent (both ask
// the style for the box's click rectangle); and the charset list opens as a list below the box,
// its height bounded by the list's maximum of visible rows, never as a menu as tall as the list.
class WindowStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption* option,
                                     const QWidget* widget) const override {
    if (element == SE_CheckBoxClickRect && widget != nullptr &&
        widget->property(kWholeWidthProperty).toBool()) {
      return option->rect;
    }
    return QProxyStyle::subElementRect(element, option, widget);
  }
  [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const override {
    if (hint == SH_ComboBox_Popup && qobject_cast<const QComboBox*>(widget) != nullptr) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// One for the program, owned by the application, which outlives every window.
QStyle* TheWindowStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new WindowStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(QCoreApplication::instance());
  }
  return style.data();
}

// The charset list shows at most this many rows when open, and scrolls.
constexpr int kCharsetRowsShown = 15;

// Alt held with a key that types a character (Ctrl+Alt, which types characters on some
// keyboards, aside).
bool IsAltCharacter(const QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers();
  if (!modifiers.testFlag(Qt::AltModifier) || modifiers.testFlag(Qt::ControlModifier)) {
    return false;
  }
  const QString text = key.text();
  return (key.key() >= Qt::Key_Space && key.key() <= Qt::Key_ydiaeresis) ||
         (!text.isEmpty() && text.at(0).isPrint());
}

// While it lives, input to any widget (keys, clicks, wheel, drags) is dropped: what the user did
// while a conversion worked is not taken as input to the window or to the next box.
class InputDropped : public QObject {
 public:
  InputDropped() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputDropped() override { QCoreApplication::instance()->removeEventFilter(this); }
  InputDropped(const InputDropped&) = delete;
  InputDropped& operator=(const InputDropped&) = delete;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::InputMethod:
        return true;
      default:
        return false;
    }
  }
};

// A cursor over the whole program for as long as it lives.
class OverrideCursor {
 public:
  explicit OverrideCursor(Qt::CursorShape shape) {
    QApplication::setOverrideCursor(QCursor(shape));
  }
  ~OverrideCursor() { QApplication::restoreOverrideCursor(); }
  OverrideCursor(const OverrideCursor&) = delete;
  OverrideCursor& operator=(const OverrideCursor&) = delete;
};

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/veltorin/veltorin-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/veltorin/veltorin-32.png"), QSize(32, 32));
  return icon;
}

frmMain::frmMain(ProgramLocations locations, FrmMainSeams seams, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      locations_(std::move(locations)),
      seams_(std::move(seams)),
      placement_(*this, nullptr),
      folderFont_(nullptr),
      extensionsFont_(nullptr),
      G_Entities_(std::make_unique<EntityTable>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(Text(kCaption));
  setWindowIcon(ProgramIcon());
  CreateControls();
  PlaceControls();
  ChooseWindowFont();
  ConnectEvents();
  folderFont_ = LineEditFontTarget(txtFolder);
  extensionsFont_ = LineEditFontTarget(txtExtensions);
}

frmMain::~frmMain() {
  // The drop receiver outlives the window (the module keeps it); its event must not reach us.
  if (G_DragDrop_) G_DragDrop_->FilesDroped = nullptr;
}

void frmMain::CreateControls() {
  auto name = [](QWidget* widget, const char* objectName) {
    widget->setObjectName(Text(objectName));
    return widget;
  };

  Label3 = new QLabel(Text("Select the file charset:"), this);
  cmbCharset = new QComboBox(this);  // not editable: only the listed entries can be picked
  cmbCharset->setMaxVisibleItems(kCharsetRowsShown);
  Label1 = new QLabel(Text("Enter the file or folder to convert:"), this);
  Label1->setWordWrap(true);
  txtFolder = new QLineEdit(this);
  txtFolder->setToolTip(Text(kFolderTip));
  Frame1 = new QGroupBox(Text("Folder options"), this);
  Label2 = new QLabel(Text("File extensions:"), Frame1);
  txtExtensions = new QLineEdit(Text("html,htm,php,asp"), Frame1);
  txtExtensions->setToolTip(Text(kExtensionsTip));
  txtExtensions->setAcceptDrops(false);  // only the path box takes drops
  // A control of the window shown inside the frame's area, so it comes after the frame.
  chkSubfolders = new QCheckBox(Text("Process sub-folders"), this);
  chkSubfolders->setChecked(true);
  chkBackup = new QCheckBox(Text("Backup files"), this);
  chkBackup->setChecked(true);
  chkBackup->setToolTip(Text(kBackupTip));
  cmdConvert = new QPushButton(Text("Convert"), this);
  cmdConvert->setEnabled(false);
  cmdConvert->setDefault(true);
  cmdClose = new QPushButton(Text("Close"), this);

  name(Label3, "Label3");
  name(cmbCharset, "cmbCharset");
  name(Label1, "Label1");
  name(txtFolder, "txtFolder");
  name(Frame1, "Frame1");
  name(Label2, "Label2");
  name(txtExtensions, "txtExtensions");
  name(chkSubfolders, "chkSubfolders");
  name(chkBackup, "chkBackup");
  name(cmdConvert, "cmdConvert");
  name(cmdClose, "cmdClose");

  for (QCheckBox* check : {chkSubfolders, chkBackup}) check->setProperty(kWholeWidthProperty, true);
  for (QWidget* styled : std::initializer_list<QWidget*>{cmbCharset, chkSubfolders, chkBackup}) {
    styled->setStyle(TheWindowStyle());
  }

  for (QLabel* label : {Label3, Label1, Label2}) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  Label3->setBuddy(cmbCharset);
  Label1->setBuddy(txtFolder);
  Label2->setBuddy(txtExtensions);

  // Screen readers: the text boxes and the list by their role, the rest by their captions, and
  // the tool tips as descriptions.
  cmbCharset->setAccessibleName(Text("Charset"));
  txtFolder->setAccessibleName(Text("File or folder"));
  txtFolder->setAccessibleDescription(Text(kFolderTip));
  txtExtensions->setAccessibleName(Text("File extensions"));
  txtExtensions->setAccessibleDescription(Text(kExtensionsTip));
  for (QAbstractButton* button :
       std::initializer_list<QAbstractButton*>{chkSubfolders, chkBackup, cmdConvert, cmdClose}) {
    button->setAccessibleName(button->text());
  }
  chkBackup->setAccessibleDescription(Text(kBackupTip));
  Frame1->setAccessibleName(Frame1->title());

  // Labels and the frame take no focus; the keyboard goes down the window from the list.
  QWidget::setTabOrder(cmbCharset, txtFolder);
  QWidget::setTabOrder(txtFolder, txtExtensions);
  QWidget::setTabOrder(txtExtensions, chkSubfolders);
  QWidget::setTabOrder(chkSubfolders, chkBackup);
  QWidget::setTabOrder(chkBackup, cmdConvert);
  QWidget::setTabOrder(cmdConvert, cmdClose);
  cmbCharset->setFocus();
}

void frmMain::PlaceControls() {
  struct Placement {
    QWidget* control;
    int left, top, width, height;  // twips, in the parent's client area
  };
  const Placement placements[] = {
      {Label3, 120, 160, 1695, 255},         {cmbCharset, 1800, 120, 2775, 315},
      {Label1, 120, 600, 4455, 255},         {txtFolder, 120, 840, 4455, 285},
      {Frame1, 120, 1320, 4455, 975},        {Label2, 120, 280, 1215, 255},
      {txtExtensions, 1320, 240, 3015, 285}, {chkSubfolders, 240, 1920, 4215, 255},
      {chkBackup, 120, 2520, 1815, 255},     {cmdConvert, 2040, 2520, 1215, 375},
      {cmdClose, 3360, 2520, 1215, 375},
  };
  for (const Placement& p : placements) {
    p.control->setGeometry(TwipsRect(*this, p.left, p.top, p.width, p.height));
  }
  setFixedSize(TwipsRect(*this, 0, 0, kClientWidth, kClientHeight).size());
}

void frmMain::ChooseWindowFont() {
  QFont font = this->font();
  font.setFamilies({Text("DejaVu Sans Condensed"), Text("Liberation Sans Narrow"),
                    Text("Nimbus Sans"), Text("Arial")});
  font.setPointSizeF(kWindowFontPoints);
  setFont(font);
  // Where none of these faces is installed, a smaller size keeps every caption whole.
  while (!CaptionsFit() && font.pointSizeF() > kSmallestWindowFontPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    setFont(font);
  }
}

bool frmMain::CaptionsFit() const {
  auto fits = [](const QWidget* control, const QString& caption, int extraWidth) {
    const QFontMetrics metrics = control->fontMetrics();
    return metrics.horizontalAdvance(caption) + extraWidth <= control->width() &&
           metrics.height() <= control->height();
  };
  for (const QLabel* label : {Label3, Label1, Label2}) {
    if (!fits(label, label->text(), 0)) return false;
  }
  for (const QCheckBox* check : {chkSubfolders, chkBackup}) {
    const QStyle* style = check->style();
    const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
    if (!fits(check, check->text(), indicator)) return false;
  }
  for (const QPushButton* button : {cmdConvert, cmdClose}) {
    const int margins = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    if (!fits(button, button->text(), margins)) return false;
  }
  return fits(Frame1, Frame1->title(), 2 * fontMetrics().averageCharWidth());
}

void frmMain::ConnectEvents() {
  connect(txtFolder, &QLineEdit::textChanged, this, [this] { txtFolder_Change(); });
  connect(txtExtensions, &QLineEdit::textChanged, this, [this] { txtExtensions_Change(); });
  connect(chkSubfolders, &QCheckBox::stateChanged, this, [this] { chkSubfolders_Click(); });
  connect(chkBackup, &QCheckBox::stateChanged, this, [this] { chkBackup_Click(); });
  // Only a pick by the user counts, not the list being filled.
  connect(cmbCharset, &QComboBox::activated, this, [this] { cmbCharset_Click(); });
  connect(cmdConvert, &QPushButton::clicked, this, [this] { cmdConvert_Click(); });
  connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
  // Every control that takes keys, the charset list's open list too (eventFilter).
  for (QWidget* control :
       std::initializer_list<QWidget*>{cmbCharset, cmbCharset->view(), txtFolder, txtExtensions,
                                       chkSubfolders, chkBackup, cmdConvert, cmdClose}) {
    control->installEventFilter(this);
  }
}

bool frmMain::Form_Load() {
  G_SettingsChanged_ = false;
  try {
    SetLocaleFont(*this, folderFont_, seams_.lcidSource);
    SetLocaleFont(*this, extensionsFont_, seams_.lcidSource);
    FillCharsetList(*this, ReadSetting("Charset", "CP1252"));
    SetBytes(txtFolder, folderBytes_, ReadSetting("Path", ""));
    SetBytes(txtExtensions, extensionsBytes_, ReadSetting("Extensions", "html,htm,php,asp,aspx"));
    chkSubfolders->setChecked(ReadSetting("Subfolders", "1") == "1");
    chkBackup->setChecked(ReadSetting("Backup", "1") == "1");
    G_LoadedCharset_.clear();
    G_Entities_ = std::make_unique<EntityTable>();
    EnableConvertForPath();
    // The change events of the restored settings are no edits.
    G_SettingsChanged_ = false;
    G_DragDrop_ = CDrag_Drop::Create();
    G_DragDrop_->FilesDroped = [this] { G_DragDrop_FilesDroped(); };
    G_DragDrop_->DragHwnd(QtDropPlatform::Instance().HandleOf(txtFolder));
    (void)G_DragDrop_->StartDrag();
  } catch (...) {
    std::string text =
        std::string("Error initializing.") + kCrLf + "Make sure \"charset\" folder exists.";
    text += std::string(kCrLf) + "Folders tried:";
    for (const auto& folder : locations_.triedCharsetFolders) text += kCrLf + folder;
    ShowOkBox(*this, text, Icon::Exclamation, Caption());
    return !close();
  }
  return true;
}

void frmMain::Form_Unload(bool& cancel) {
  if (!G_SettingsChanged_) return;
  MessageBoxRequest box;
  box.text = "Save settings?";
  box.buttons = Buttons::YesNoCancel;
  box.defaultButton = Button::Yes;
  box.icon = Icon::None;
  box.title = Caption();
  switch (MessageBox(box)) {
    case Button::Cancel:
      cancel = true;
      return;
    case Button::Yes:
      break;
    default:
      return;  // No: the settings file is not touched
  }
  const int selected = CharsetSelectedIndex();
  WriteSetting("Charset", selected == -1 ? std::string() : CharsetItem(selected));
  WriteSetting("Path", PathText());
  WriteSetting("Extensions", ExtensionsText());
  WriteSetting("Subfolders", std::to_string(SubfoldersState()));
  WriteSetting("Backup", std::to_string(BackupState()));
  if (G_DragDrop_) {
    (void)G_DragDrop_->StopDrag();
    G_DragDrop_->FilesDroped = nullptr;
    G_DragDrop_.reset();
  }
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (converting_) {
    // Asked for while a conversion runs (its work, or the window repainted after a box): the
    // close sequence follows when the run has ended.
    closeAfterConversion_ = true;
    event->ignore();
    return;
  }
  // The dialog's own handling would reject() and so come back here.
  bool cancel = false;
  Form_Unload(cancel);
  if (cancel) {
    event->ignore();
  } else {
    event->accept();
  }
}

void frmMain::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) placement_.Place();
}

void frmMain::reject() {
  cmdClose->click();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  // No caption has an access key, so Alt with a character does nothing; the charset list would
  // otherwise take it as type-ahead and pick another charset.
  if (event->type() == QEvent::KeyPress && IsAltCharacter(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  if (watched == txtFolder && event->type() == QEvent::KeyRelease) txtFolder_KeyUp();
  return QDialog::eventFilter(watched, event);
}

void frmMain::txtFolder_Change() {
  G_SettingsChanged_ = true;
}

void frmMain::txtFolder_KeyUp() {
  EnableConvertForPath();
}

void frmMain::txtExtensions_Change() {
  G_SettingsChanged_ = true;
}

void frmMain::chkSubfolders_Click() {
  G_SettingsChanged_ = true;
}

void frmMain::chkBackup_Click() {
  G_SettingsChanged_ = true;
}

void frmMain::cmbCharset_Click() {
  G_SettingsChanged_ = true;
}

void frmMain::cmdConvert_Click() {
  {
    // The busy cursor while the command works; its boxes show the usual one (MessageBox).
    const OverrideCursor busy(Qt::WaitCursor);
    converting_ = true;
    const auto done = qScopeGuard([this] { converting_ = false; });
    // An exception must not cross Qt's event dispatch; whatever the command did not handle
    // itself is told like its own failures.
    try {
      DoConvert(*this);
    } catch (const std::exception& failure) {
      ShowOkBox(*this, failure.what(), Icon::Exclamation, Caption());
    }
    // A run that ends without a box (a folder with nothing to convert) hears a close asked for
    // during its work too.
    TakeCloseRequests();
  }
  if (closeAfterConversion_) {
    closeAfterConversion_ = false;
    close();
  }
}

void frmMain::cmdClose_Click() {
  close();
}

void frmMain::G_DragDrop_FilesDroped() {
  // Each step on its own: a failing one is skipped silently.
  try {
    SetBytes(txtFolder, folderBytes_, G_DragDrop_ ? G_DragDrop_->FileName(0) : std::string());
    // An edit even where the box held that path already, and so its text did not change.
    txtFolder_Change();
  } catch (...) {
  }
  try {
    EnableConvertForPath();
  } catch (...) {
  }
}

void frmMain::EnableConvertForPath() {
  cmdConvert->setEnabled(!txtFolder->text().isEmpty());
}

std::string frmMain::ReadSetting(const char* key, const char* defaultValue) const {
  return f_ProfileGetItem(locations_.settingsFile, kSettingsSection, key, defaultValue);
}

void frmMain::WriteSetting(const char* key, const std::string& value) const {
  (void)MakeSettingsFolder(locations_);
  (void)f_ProfileWriteItem(locations_.settingsFile, kSettingsSection, key, value);
}

void frmMain::SetBytes(QLineEdit* edit, ByteText& memo, const std::string& bytes) {
  memo.bytes = bytes;
  memo.shown = QFile::decodeName(Bytes(bytes));
  edit->setText(memo.shown);
}

std::string frmMain::BytesOf(const QLineEdit* edit, const ByteText& memo) {
  const QString text = edit->text();
  if (text == memo.shown) return memo.bytes;
  return StdString(QFile::encodeName(text));
}

void frmMain::CharsetClear() {
  cmbCharset->clear();
}

void frmMain::CharsetAppend(const std::string& item) {
  // The list keeps its selection: Qt would select the first item added to an empty list.
  const int selected = cmbCharset->currentIndex();
  cmbCharset->addItem(QFile::decodeName(Bytes(item)), Bytes(item));
  if (cmbCharset->currentIndex() != selected) cmbCharset->setCurrentIndex(selected);
}

int frmMain::CharsetCount() const {
  return cmbCharset->count();
}

std::string frmMain::CharsetItem(int index) const {
  if (index < 0 || index >= cmbCharset->count()) return {};
  return StdString(cmbCharset->itemData(index).toByteArray());
}

int frmMain::CharsetSelectedIndex() const {
  return cmbCharset->currentIndex();
}

void frmMain::SetCharsetSelectedIndex(int index) {
  cmbCharset->setCurrentIndex(index);
}

void frmMain::FocusCharset() {
  cmbCharset->setFocus();
}

std::string frmMain::PathText() const {
  return BytesOf(txtFolder, folderBytes_);
}

std::string frmMain::ExtensionsText() const {
  return BytesOf(txtExtensions, extensionsBytes_);
}

int frmMain::SubfoldersState() const {
  return chkSubfolders->isChecked() ? 1 : 0;
}

int frmMain::BackupState() const {
  return chkBackup->isChecked() ? 1 : 0;
}

std::string frmMain::Caption() const {
  return windowTitle().toStdString();
}

std::string frmMain::CharsetFolder() const {
  return locations_.charsetFolder;
}

void frmMain::TakeCloseRequests() {
  // The window system's close requests of the work's time wait in its queue; once a box is open
  // they would be refused as input to a blocked window and lost. Taken now, each reaches
  // closeEvent, which keeps it for the end of the run; every other input of that time is
  // dropped.
  const InputDropped dropped;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

Button frmMain::MessageBox(const MessageBoxRequest& request) {
  auto show = [this, &request] {
    return seams_.messageBox ? seams_.messageBox(request) : ShowMessageBox(this, request);
  };
  if (!converting_) return show();
  TakeCloseRequests();
  Button answer = Button::Ok;
  {
    const OverrideCursor waiting(Qt::ArrowCursor);  // the box waits for the user
    answer = show();
  }
  // The box goes from the screen and the window is painted again before the work goes on.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return answer;
}

}  // namespace veltorin
