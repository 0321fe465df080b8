#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "dragdrop/drag_drop.hpp"
#include "engine/entity_table.hpp"
#include "fs/fs.hpp"
#include "settings/locations.hpp"
#include "window/locale_font.hpp"
#include "window/qt/centred_placement.hpp"
#include "window/qt/line_edit_font_target.hpp"
#include "window/window_state.hpp"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QIcon;
class QShowEvent;

namespace veltorin {

class FrmMainProbe;

// The program's icon, 16 and 32 pixels.
[[nodiscard]] QIcon ProgramIcon();

// What a test puts in place of the system's services. The program passes none.
struct FrmMainSeams {
  // Shows a box in place of QMessageBox.
  std::function<Button(const MessageBoxRequest&)> messageBox;
  // The user's locale for the text box fonts; the C library's locale when not set.
  LcidSource lcidSource;
};

// The program's window: the controls the user works with, the window-wide state the engine and
// the Convert command read, the start-up that restores the settings and the close that offers
// to save them. A QDialog, so that Enter clicks the default button and Esc closes.
class frmMain : public QDialog, public WindowState {
  Q_OBJECT

 public:
  // Where the charset tables and the settings file are (a program folder holds both), and the
  // test seams.
  explicit frmMain(ProgramLocations locations = CurrentProgramLocations(), FrmMainSeams seams = {},
                   QWidget* parent = nullptr);
  ~frmMain() override;

  // The start-up sequence. Returns false when it failed and the window closed.
  bool Form_Load();

  // WindowState
  EntityTable& G_Entities() override { return *G_Entities_; }
  std::string& G_LoadedCharset() override { return G_LoadedCharset_; }
  void CharsetClear() override;
  void CharsetAppend(const std::string& item) override;
  [[nodiscard]] int CharsetCount() const override;
  [[nodiscard]] std::string CharsetItem(int index) const override;
  [[nodiscard]] int CharsetSelectedIndex() const override;
  void SetCharsetSelectedIndex(int index) override;
  void FocusCharset() override;
  [[nodiscard]] std::string PathText() const override;
  [[nodiscard]] std::string ExtensionsText() const override;
  [[nodiscard]] int SubfoldersState() const override;
  [[nodiscard]] int BackupState() const override;
  [[nodiscard]] std::string Caption() const override;
  [[nodiscard]] std::string CharsetFolder() const override;
  Button MessageBox(const MessageBoxRequest& request) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  // Esc: a click on Close.
  void reject() override;

 private:
  // The window's tests look at its state through this class of theirs.
  friend class FrmMainProbe;

  // A text box's text as bytes. The bytes last put in are kept beside the text they were shown
  // as, so bytes that are not valid UTF-8 come back unchanged while the text is not edited.
  struct ByteText {
    std::string bytes;
    QString shown;
  };
  static void SetBytes(QLineEdit* edit, ByteText& memo, const std::string& bytes);
  static std::string BytesOf(const QLineEdit* edit, const ByteText& memo);

  void CreateControls();
  void PlaceControls();
  void ChooseWindowFont();
  [[nodiscard]] bool CaptionsFit() const;
  void ConnectEvents();

  void Form_Unload(bool& cancel);
  void txtFolder_Change();
  void txtFolder_KeyUp();
  void txtExtensions_Change();
  void chkSubfolders_Click();
  void chkBackup_Click();
  void cmbCharset_Click();
  void cmdConvert_Click();
  void cmdClose_Click();
  void G_DragDrop_FilesDroped();
  void EnableConvertForPath();
  // While a conversion runs: takes the close requests made since the window last took events,
  // for the end of the run, and drops the input of that time.
  void TakeCloseRequests();

  std::string ReadSetting(const char* key, const char* defaultValue) const;
  void WriteSetting(const char* key, const std::string& value) const;

  const ProgramLocations locations_;
  const FrmMainSeams seams_;
  CentredPlacement placement_;

  QLabel* Label3 = nullptr;
  QComboBox* cmbCharset = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* txtFolder = nullptr;
  QGroupBox* Frame1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* txtExtensions = nullptr;
  QCheckBox* chkSubfolders = nullptr;
  QCheckBox* chkBackup = nullptr;
  QPushButton* cmdConvert = nullptr;
  QPushButton* cmdClose = nullptr;

  LineEditFontTarget folderFont_;
  LineEditFontTarget extensionsFont_;
  ByteText folderBytes_;
  ByteText extensionsBytes_;

  std::unique_ptr<EntityTable> G_Entities_;
  std::string G_LoadedCharset_;
  bool G_SettingsChanged_ = false;
  // A conversion runs; a close asked for meanwhile waits until it has ended.
  bool converting_ = false;
  bool closeAfterConversion_ = false;
  std::shared_ptr<CDrag_Drop> G_DragDrop_;
};

}  // namespace veltorin
