// The main window on the offscreen platform, its boxes answered from a script.

#include <stdlib.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dragdrop/drag_drop.hpp"
#include "settings/profile.hpp"
#include "support/message_ids.hpp"
#include "window/qt/frm_main.hpp"
#include "window/qt/message_box.hpp"

namespace veltorin {

// What the tests look at of the window's own state.
class FrmMainProbe {
 public:
  // Reads the flag that decides whether closing asks to save. Tests check it right after start-up,
  // where it has to be false, and after an edit, so that filling the controls from the settings is
  // told apart from a change by the user.
  static bool SettingsChanged(const frmMain& form) { return form.G_SettingsChanged_; }
  // Hands back the window's own pointer by reference, not a copy, so a look at it adds no owner.
  // After a close answered with Yes the same call shows that the window has let its receiver go.
  static const std::shared_ptr<CDrag_Drop>& DragDrop(const frmMain& form) {
    return form.G_DragDrop_;
  }
  static const LineEditFontTarget& FolderFont(const frmMain& form) { return form.folderFont_; }
  static const LineEditFontTarget& ExtensionsFont(const frmMain& form) {
    return form.extensionsFont_;
  }
};

namespace {

using test::IdOf;
using test::MessageId;

// One row per character: the byte value in decimal, a tab, the entity, a newline. The byte E9 in a
// page is 233 and so becomes &eacute;. The conversion tests depend on these three rows, and one of
// them adds a row for 244.
const char* const kTable = "224\t&agrave;\n232\t&egrave;\n233\t&eacute;\n";

// Binary mode keeps line ends and bytes above 127 as given, and truncation replaces a file that is
// already there. A failed check records the failure and returns from this helper alone, so the
// calling test still runs on. The check macro returns without a value, which is why the function
// is void.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  QVERIFY2(out.good(), path.c_str());
}

// An empty optional means the file could not be opened, which lets tests tell a missing file from
// an empty one. For an empty file the stream insertion copies nothing and sets the fail bit on the
// string stream, but str() still gives the empty string.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A program folder of its own: charset/ with two small tables, and the settings file. Removed
// with std::filesystem, which takes names that are no UTF-8 as they are.
class ProgramFolderFixture {
 public:
  // Path_ has to be set before the first AddCharset, which builds its file name from it. With
  // withCharsets false the folder is left without its charset directory, the state that start-up
  // reports as an error; AddCharset then has no directory to write into, as opening a file creates
  // none.
  explicit ProgramFolderFixture(bool withCharsets = true) {
    // mkdtemp writes the name it chose over the six X characters in place, so it needs a writable,
    // null-terminated buffer, and the finished name is read back from the same string.
    std::string pattern = (std::filesystem::temp_directory_path() / "veltorin-qt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) qFatal("mkdtemp failed");
    path_ = pattern;
    if (!withCharsets) return;
    std::filesystem::create_directory(path_ + "/charset");
    AddCharset("CP1250", "");
    AddCharset("CP1252", kTable);
  }
  // The overload with an error code is used so that a failed removal does not throw out of a
  // destructor. The tests declare the folder before the window, so the window is destroyed first
  // and the folder still exists while it goes.
  ~ProgramFolderFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // folder under the other.
  ProgramFolderFixture(const ProgramFolderFixture&) = delete;
  ProgramFolderFixture& operator=(const ProgramFolderFixture&) = delete;
  [[nodiscard]] std::string Path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return Path() + "/" + name; }
  // Writing a name that exists replaces its table. The full conversion test uses this to give
  // CP1252 a fourth row, and does so before it opens the window.
  void AddCharset(const std::string& name, const std::string& table) const {
    WriteBytes(*this / ("charset/" + name), table);
  }
  void WriteSettings(const std::string& text) const { WriteBytes(*this / "Veltorin.ini", text); }
  // An empty optional here is how tests prove that the window wrote no settings file at all, as
  // opposed to writing an empty one.
  [[nodiscard]] std::optional<std::string> Settings() const {
    return ReadBytes(*this / "Veltorin.ini");
  }

 private:
  std::string path_;
};

// Records every box and answers it from a queue; a box with no answer queued is recorded as
// unexpected and answered with its harmless button.
struct ScriptedBoxes {
  // In the order shown, including the boxes that had no answer queued, so its size is the number
  // of boxes raised since the window was made.
  std::vector<MessageBoxRequest> shown;
  // Taken from the front, one for each box. Assigning a new list drops answers left over from an
  // earlier step.
  std::deque<Button> answers;
  // Most tests look at the shown list instead. This count matters where a box is expected and
  // queued for, as in the missing charset folder test: zero means that no box went beyond the
  // script.
  int unexpected = 0;

  // The request is recorded before an answer is looked for, so a box nobody expected still appears
  // in the list. Without a queued answer Yes/No/Cancel gives Cancel, Yes/No gives No and a plain
  // box gives Ok, so an unplanned question neither confirms a conversion nor saves settings.
  Button operator()(const MessageBoxRequest& request) {
    shown.push_back(request);
    if (answers.empty()) {
      ++unexpected;
      return request.buttons == Buttons::YesNoCancel ? Button::Cancel
             : request.buttons == Buttons::YesNo     ? Button::No
                                                     : Button::Ok;
    }
    Button answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Reduces the recorded requests to their message kinds, so a test can compare a whole sequence
  // of boxes at once without repeating their texts.
  [[nodiscard]] std::vector<MessageId> Ids() const {
    std::vector<MessageId> ids;
    for (const auto& box : shown) ids.push_back(IdOf(box));
    return ids;
  }
};

// Holds the form together with the script that answers it. The script is shared, not owned by this
// struct alone: the form's message box seam keeps its own reference, so a Window can be moved out
// of a function, and either member can be destroyed first, without leaving the seam a dangling
// pointer.
struct Window {
  std::unique_ptr<frmMain> form;
  std::shared_ptr<ScriptedBoxes> boxes = std::make_shared<ScriptedBoxes>();

  // Looks a control up by object name and type through all levels of children, so controls inside
  // the frame are found as well. A wrong name or type ends the whole run with a message, since
  // callers use the pointer at once.
  template <typename T>
  T* Control(const char* name) const {
    T* control = form->findChild<T*>(QString::fromUtf8(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }
  QComboBox* cmbCharset() const { return Control<QComboBox>("cmbCharset"); }
  QLineEdit* txtFolder() const { return Control<QLineEdit>("txtFolder"); }
  QLineEdit* txtExtensions() const { return Control<QLineEdit>("txtExtensions"); }
  QCheckBox* chkSubfolders() const { return Control<QCheckBox>("chkSubfolders"); }
  QCheckBox* chkBackup() const { return Control<QCheckBox>("chkBackup"); }
  QPushButton* cmdConvert() const { return Control<QPushButton>("cmdConvert"); }
  QPushButton* cmdClose() const { return Control<QPushButton>("cmdClose"); }
};

// The window's boxes answered by the script, and the locale given.
FrmMainSeams Scripted(const std::shared_ptr<ScriptedBoxes>& boxes, std::uint32_t lcid = 1033u) {
  // The lambdas capture the script pointer and the locale by value, so they remain valid after
  // this function and its caller have returned. A test that needs more than a queue replaces
  // messageBox in the result and keeps the locale source.
  FrmMainSeams seams;
  seams.messageBox = [boxes](const MessageBoxRequest& request) { return (*boxes)(request); };
  seams.lcidSource = [lcid] { return lcid; };
  return seams;
}

// A window on the folder, its boxes scripted and its locale English unless told, not yet loaded.
Window MakeWindow(const ProgramFolderFixture& folder, std::uint32_t lcid = 1033u) {
  Window window;
  // The form gets the script that stays in window.boxes, so answers queued after this call reach
  // boxes raised later.
  window.form = std::make_unique<frmMain>(folder.Path(), Scripted(window.boxes, lcid));
  return window;
}

// Loaded and shown, as the program starts it.
Window OpenWindow(const ProgramFolderFixture& folder) {
  // Tests that need a different locale, a failing start-up or a window that is not yet shown begin
  // from MakeWindow instead. Here a failed load ends the run, because nothing after it could be
  // tested.
  Window window = MakeWindow(folder);
  if (!window.form->Form_Load()) qFatal("start-up failed");
  window.form->show();
  // Showing a window is asynchronous. Keys, focus, hit tests and paint counts are reliable only
  // once it is exposed, so no test gets the window before that.
  if (!QTest::qWaitForWindowExposed(window.form.get())) qFatal("window not shown");
  return window;
}

// What the cursor was at each box and each step of a conversion's work, and how often the
// window had been painted by then.
struct WorkLog {
  enum class Step { Box, Work };
  struct Entry {
    Step step;
    std::optional<Qt::CursorShape> cursor;  // none: no cursor set over the program
    // A copy of the running count at the time of the entry. Two entries can be compared to see
    // whether a paint came between them: 4 at a box and 5 at the next work step means one paint.
    int paints;
  };
  std::vector<Entry> entries;
  // Runs on for the life of the log and is not reset with the entries. Only differences between
  // entries are of use.
  int paints = 0;

  // Qt returns a null pointer when no override cursor is set. It is stored as an empty optional,
  // because the usual cursor and a wait cursor have to be told apart later, when the override may
  // be gone.
  void Record(Step step) {
    const QCursor* cursor = QApplication::overrideCursor();
    entries.push_back(
        {step, cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt, paints});
  }
};

// The window with its paints and its reads of the entity table, the conversion's work, logged.
class LoggedForm : public frmMain {
 public:
  // The log is shared with the test's message box seam, which puts box entries in the same list as
  // the work entries made here. Their relative order is what the busy cursor test reads.
  LoggedForm(const std::string& programFolder, FrmMainSeams seams, std::shared_ptr<WorkLog> log)
      : frmMain(programFolder, std::move(seams)), log_(std::move(log)) {}
  // Recorded before the call goes on to the real table, so the entry holds the cursor and the
  // paint count as they were when the work began. The table itself is unchanged; each access
  // merely leaves an entry.
  EntityTable& G_Entities() override {
    log_->Record(WorkLog::Step::Work);
    return frmMain::G_Entities();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++log_->paints;
    frmMain::paintEvent(event);
  }

 private:
  std::shared_ptr<WorkLog> log_;
};

// There are 1440 twips to the inch. The division is done in floating point so that the result is
// rounded, not cut off: at 96 dpi 120 twips give 8 pixels, and 160 twips give 10.67 and so 11.
int Pixels(int twips, int dpi) {
  return qRound(twips * dpi / 1440.0);
}

// The ways a test changes one setting. None serves as the control row, which shows that opening a
// window is no edit by itself.
enum class Edit {
  None,
  TypePath,
  TypeExtensions,
  ClickSubfolders,
  ClickBackup,
  PickCharset,
  PastePath
};

// Sends each edit to the control as a user's input would arrive, not by setting its value in code,
// so the window's own handlers for keys and changes run. Keys go straight to the named control,
// wherever the focus is.
void Perform(const Window& window, Edit edit) {
  switch (edit) {
    case Edit::None:
      break;
    case Edit::TypePath:
      // Each character is a press followed by a release. The release matters: it is what makes the
      // window look at the path again and enable Convert.
      QTest::keyClicks(window.txtFolder(), QStringLiteral("/x"));
      break;
    case Edit::TypeExtensions:
      QTest::keyClicks(window.txtExtensions(), QStringLiteral(",txt"));
      break;
    case Edit::ClickSubfolders:
      QTest::keyClick(window.chkSubfolders(), Qt::Key_Space);
      break;
    case Edit::ClickBackup:
      QTest::keyClick(window.chkBackup(), Qt::Key_Space);
      break;
    case Edit::PickCharset:
      // Moves to the next entry, so the list has to stand on one that is not the last for the
      // selection to change. In the standard folder that means starting from CP1250.
      QTest::keyClick(window.cmbCharset(), Qt::Key_Down);
      break;
    case Edit::PastePath:
      QApplication::clipboard()->setText(QStringLiteral("/pasted"));
      window.txtFolder()->paste();  // as the context menu does: no key
      break;
  }
}

}  // namespace
}  // namespace veltorin

// Test data columns are stored by meta type, so column types of our own and of the standard
// library are declared here. The macro specialises a Qt template and so has to stand outside the
// veltorin namespace, and before the test class, whose addColumn and QFETCH calls need the
// declarations.
Q_DECLARE_METATYPE(veltorin::Buttons)
Q_DECLARE_METATYPE(veltorin::Button)
Q_DECLARE_METATYPE(veltorin::Icon)
Q_DECLARE_METATYPE(veltorin::Edit)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<std::string>)
Q_DECLARE_METATYPE(std::vector<veltorin::test::MessageId>)
Q_DECLARE_METATYPE(std::function<void(const veltorin::Window&)>)

namespace veltorin {

// Qt Test runs the private slots as tests. Where a slot has a partner ending in _data, that one
// fills a table first and the test runs once for each row. Every test builds its own folder and
// window, so rows share no files or window state; the clipboard is what they have in common.
class FrmMainTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row. The paste edit leaves its text on the clipboard,
  // which is global to the application, and would otherwise carry over.
  void init() { QApplication::clipboard()->clear(); }

  // Fixes the defaults: CP1252 is preselected although CP1250 stands before it, the path is empty
  // and so Convert is disabled, and both boxes are checked. No entity table has been read at this
  // point, and setting the defaults does not count as a change.
  void firstStartWithoutSettingsFile() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    QCOMPARE(window.cmbCharset()->currentText(), QStringLiteral("CP1252"));
    QCOMPARE(window.cmbCharset()->count(), 2);
    QCOMPARE(window.txtFolder()->text(), QString());
    QVERIFY(!window.cmdConvert()->isEnabled());
    QCOMPARE(window.txtExtensions()->text(), QStringLiteral("html,htm,php,asp,aspx"));
    QVERIFY(window.chkSubfolders()->isChecked());
    QVERIFY(window.chkBackup()->isChecked());
    QVERIFY(!FrmMainProbe::SettingsChanged(*window.form));
    QCOMPARE(window.form->G_LoadedCharset(), std::string());
    QCOMPARE(window.form->G_Entities().Count(), std::size_t{0});
    QVERIFY(FrmMainProbe::DragDrop(*window.form));
    QCOMPARE(window.form->focusWidget(), window.cmbCharset());

    // With nothing changed, closing raises no question and creates no settings file.
    QVERIFY(window.form->close());
    QVERIFY(window.boxes->shown.empty());
    QVERIFY(!folder.Settings());
  }

  // Each row gives the raw text of the settings file and the state the controls should show. A key
  // left out of the text shows the default for that control.
  void savedSettingsAreRestored_data() {
    QTest::addColumn<std::string>("settings");
    QTest::addColumn<QString>("charset");  // empty: nothing selected
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<bool>("backup");
    QTest::addColumn<bool>("convertEnabled");

    // The charset, path, extension list and sub-folder values differ from the defaults, so a key
    // that was not read would show. The path is not empty, hence Convert starts enabled.
    QTest::newRow("every key") << std::string(
                                      "[General]\nCharset=CP1250\nPath=/data/"
                                      "site\nExtensions=txt\nSubfolders=0\nBackup=1\n")
                               << "CP1250"
                               << "/data/site"
                               << "txt" << false << true << true;
    // Both values would pass as true under a looser reading. The keys are present, so the checked
    // default does not apply either, and both boxes end up unchecked.
    QTest::newRow("only 1 checks a box")
        << std::string("[General]\nSubfolders=2\nBackup=yes\n") << "CP1252"
        << ""
        << "html,htm,php,asp,aspx" << false << false << false;
    QTest::newRow("a name in other letter case selects that table")
        << std::string("[General]\nCharset=cp1250\n") << "CP1250"
        << ""
        << "html,htm,php,asp,aspx" << true << true << false;
    // CP125 is the beginning of both table names, so this also rules out a match by prefix. A
    // present but unknown name leaves the list without a selection, unlike a missing key, which
    // gives CP1252.
    QTest::newRow("a name of no table selects nothing")
        << std::string("[General]\nCharset=CP125\n") << ""
        << ""
        << "html,htm,php,asp,aspx" << true << true << false;
  }

  void savedSettingsAreRestored() {
    QFETCH(std::string, settings);
    QFETCH(QString, charset);
    ProgramFolderFixture folder;
    folder.WriteSettings(settings);
    Window window = OpenWindow(folder);

    if (charset.isEmpty()) {
      // Index -1 is Qt's value for no selection. The check is on the index because an entry with
      // an empty name would look the same in the text.
      QCOMPARE(window.cmbCharset()->currentIndex(), -1);
    } else {
      QCOMPARE(window.cmbCharset()->currentText(), charset);
    }
    QTEST(window.txtFolder()->text(), "path");
    QTEST(window.txtExtensions()->text(), "extensions");
    QTEST(window.chkSubfolders()->isChecked(), "subfolders");
    QTEST(window.chkBackup()->isChecked(), "backup");
    QTEST(window.cmdConvert()->isEnabled(), "convertEnabled");
    // Loading fills the same controls a user edits. If that counted as a change, each close would
    // ask to save.
    QVERIFY(!FrmMainProbe::SettingsChanged(*window.form));
    QVERIFY(window.form->close());
    QVERIFY(window.boxes->shown.empty());
    // Compared byte for byte: opening and closing without an edit must not rewrite or reorder the
    // file.
    QCOMPARE(*folder.Settings(), settings);
  }

  void bytesThatAreNoUtf8ComeBackUnchanged() {
    ProgramFolderFixture folder;
    // E4 here, and E9 in the path below, are letters in Latin-1 but invalid as UTF-8 where they
    // stand. A detour through a plain UTF-8 conversion would replace them. The hex escape ends at
    // the t, which is no hex digit.
    const std::string latin1Name = "L\xE4tin1";
    folder.AddCharset(latin1Name, "");
    const std::string path = folder / "caf\xE9";
    folder.WriteSettings("[General]\nCharset=" + latin1Name + "\nPath=" + path + "\n");
    Window window = OpenWindow(folder);

    // First the way in: the names read back from the controls must equal the bytes in the settings
    // file and in the folder listing.
    QCOMPARE(window.form->PathText(), path);
    QCOMPARE(window.form->CharsetItem(window.form->CharsetSelectedIndex()), latin1Name);

    // Any edit would do. Its purpose is to make the close ask, so that Yes writes the settings and
    // the way out is tested too.
    Perform(window, Edit::ClickBackup);
    window.boxes->answers = {Button::Yes};
    QVERIFY(window.form->close());
    const std::string settings = *folder.Settings();
    QVERIFY(settings.find("Path=" + path + "\n") != std::string::npos);
    QVERIFY(settings.find("Charset=" + latin1Name + "\n") != std::string::npos);
  }

  void saveSettingsAnswers_data() {
    QTest::addColumn<Button>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel keeps the window open") << Button::Cancel << false;
    QTest::newRow("No closes without writing") << Button::No << true;
    QTest::newRow("Yes writes and closes") << Button::Yes << true;
  }

  // The same edited window is closed with each of the three answers. The question itself is
  // checked for every row; after that Yes is followed to the written values and leaves early, and
  // the rest covers the two answers that write nothing.
  void saveSettingsAnswers() {
    QFETCH(Button, answer);
    QFETCH(bool, closes);
    ProgramFolderFixture folder;
    // The comment line and the CRLF line ends would hardly survive a rewrite, so finding this text
    // unchanged shows that the file was left alone.
    const std::string saved = "; kept\r\n[General]\r\nPath=/old\r\n";
    folder.WriteSettings(saved);
    Window window = OpenWindow(folder);
    // The file names no charset, so the list starts on CP1252, the last of its two entries, and
    // the Down key has nowhere further to go. The sub-folder click below is the edit that alters a
    // value.
    Perform(window, Edit::PickCharset);
    QCOMPARE(window.cmbCharset()->currentText(), QStringLiteral("CP1252"));
    Perform(window, Edit::ClickSubfolders);

    window.boxes->answers = {answer};
    // close() returns whether the window accepted the close event, so Cancel has to give false and
    // leave the window visible.
    QCOMPARE(window.form->close(), closes);
    QCOMPARE(window.form->isVisible(), !closes);
    QCOMPARE(window.boxes->shown.size(), std::size_t{1});
    const MessageBoxRequest& box = window.boxes->shown[0];
    QCOMPARE(box.text, std::string("Save settings?"));
    QCOMPARE(box.buttons, Buttons::YesNoCancel);
    QCOMPARE(box.defaultButton, Button::Yes);
    QCOMPARE(box.icon, Icon::None);
    QCOMPARE(box.title, std::optional<std::string>("Veltorin"));

    if (answer == Button::Yes) {
      const std::string ini = SettingsPath(folder.Path());
      // The question mark is the fallback for a missing key, so a key that was not written cannot
      // pass as one with an empty value. The path was not edited, and is expected to keep its
      // saved value.
      QCOMPARE(f_ProfileGetItem(ini, "General", "Charset", "?"), std::string("CP1252"));
      QCOMPARE(f_ProfileGetItem(ini, "General", "Path", "?"), std::string("/old"));
      QCOMPARE(f_ProfileGetItem(ini, "General", "Subfolders", "?"), std::string("0"));
      // The window's own pointer is empty after the close, so the receiver is reached through the
      // module's current one below.
      QVERIFY(!FrmMainProbe::DragDrop(*window.form));
      // The receiver was stopped before it was let go.
      QCOMPARE(CDrag_Drop_Module::G_CurrentDragDrop()->StopDrag(), 0);
      return;
    }
    // From here on the answer was No or Cancel, and neither may touch the file.
    QCOMPARE(*folder.Settings(), saved);
    if (answer == Button::Cancel) {
      // Cancel undoes nothing: the edits stay in the controls and the change flag stays set, so a
      // second close asks again. That makes two boxes in all.
      QVERIFY(FrmMainProbe::SettingsChanged(*window.form));
      QCOMPARE(window.cmbCharset()->currentText(), QStringLiteral("CP1252"));
      QVERIFY(!window.chkSubfolders()->isChecked());
      window.boxes->answers = {Button::No};
      QVERIFY(window.form->close());
      QCOMPARE(window.boxes->shown.size(), std::size_t{2});
    }
  }

  // Starts without a settings file, so all five lines come from this one save, the empty path
  // among them. Unchecking Backup supplies the change that makes the close ask.
  void yesWritesTheFiveKeysInOrder() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    Perform(window, Edit::ClickBackup);
    QVERIFY(!window.chkBackup()->isChecked());
    window.boxes->answers = {Button::Yes};
    QVERIFY(window.form->close());

    const std::string settings = *folder.Settings();
    std::size_t at = 0;
    for (const char* line : {"Charset=CP1252", "Path=", "Extensions=html,htm,php,asp,aspx",
                             "Subfolders=1", "Backup=0"}) {
      // Each search starts just behind the start of the previous match, so a key that stands
      // earlier in the file than the one before it is not found. That checks the order along with
      // the values.
      std::size_t found = settings.find(line, at);
      QVERIFY2(found != std::string::npos, line);
      at = found + 1;
    }
  }

  void editsMarkTheSettingsChanged_data() {
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << Edit::None << false;
    QTest::newRow("typing a path") << Edit::TypePath << true;
    QTest::newRow("pasting a path with the mouse") << Edit::PastePath << true;
    QTest::newRow("typing in the extension list") << Edit::TypeExtensions << true;
    QTest::newRow("clicking Process sub-folders") << Edit::ClickSubfolders << true;
    QTest::newRow("clicking Backup files") << Edit::ClickBackup << true;
    QTest::newRow("picking a charset") << Edit::PickCharset << true;
  }

  void editsMarkTheSettingsChanged() {
    QFETCH(Edit, edit);
    QFETCH(bool, changed);
    ProgramFolderFixture folder;
    // CP1250 is the first of the two tables, which gives the Down key of the charset row an entry
    // to move to.
    folder.WriteSettings("[General]\nCharset=CP1250\n");
    Window window = OpenWindow(folder);
    Perform(window, edit);
    QCOMPARE(FrmMainProbe::SettingsChanged(*window.form), changed);
    // In the row without an edit this answer stays in the queue unused. The number of boxes shown,
    // one or none, then confirms that the flag and the question agree.
    window.boxes->answers = {Button::No};
    QVERIFY(window.form->close());
    QCOMPARE(window.boxes->shown.size(), std::size_t{changed ? 1u : 0u});
  }

  // The rows pin down when the window looks at the path again: when a key is released in the path
  // box, and not whenever the text changes. Rows with a saved path start with Convert enabled, the
  // others with it disabled.
  void convertFollowsKeyReleases_data() {
    QTest::addColumn<std::string>("savedPath");
    QTest::addColumn<std::function<void(const Window&)>>("act");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("typing a path enables")
        << std::string() << std::function<void(const Window&)>([](const Window& w) {
             QTest::keyClicks(w.txtFolder(), QStringLiteral("/tmp"));
           })
        << true;
    // The condition is that the text is not empty. It is not trimmed first.
    QTest::newRow("blanks count as text")
        << std::string() << std::function<void(const Window&)>([](const Window& w) {
             QTest::keyClicks(w.txtFolder(), QStringLiteral("  "));
           })
        << true;
    // End puts the cursor behind the text, so the two Backspaces take the a and then the slash.
    // The release after the second finds the box empty.
    QTest::newRow("deleting the path with keys disables")
        << std::string("/a") << std::function<void(const Window&)>([](const Window& w) {
             QTest::keyClick(w.txtFolder(), Qt::Key_End);
             QTest::keyClick(w.txtFolder(), Qt::Key_Backspace);
             QTest::keyClick(w.txtFolder(), Qt::Key_Backspace);
           })
        << false;
    // The text arrives without a key event, so nothing prompts the window to enable Convert. The
    // comparison inside proves that the paste did take place, so a disabled button is not the
    // result of an empty box.
    QTest::newRow("a paste with the mouse leaves Convert disabled")
        << std::string() << std::function<void(const Window&)>([](const Window& w) {
             Perform(w, Edit::PastePath);
             QCOMPARE(w.txtFolder()->text(), QStringLiteral("/pasted"));
           })
        << false;
    // The reverse of the paste: the box is empty, but Convert keeps the state it had, as no key
    // was released.
    QTest::newRow("a delete from the context menu leaves Convert enabled")
        << std::string("/a") << std::function<void(const Window&)>([](const Window& w) {
             w.txtFolder()->selectAll();
             w.txtFolder()->del();
           })
        << true;
    // Clearing the box in code leaves Convert as it was. The Shift release changes no text, yet it
    // makes the window look at the box, find it empty and disable the button.
    QTest::newRow("any key's release counts, Shift alone too")
        << std::string("/a") << std::function<void(const Window&)>([](const Window& w) {
             w.txtFolder()->clear();
             QTest::keyClick(w.txtFolder(), Qt::Key_Shift, Qt::ShiftModifier);
           })
        << false;
    // Same empty box as in the row above, but the release goes to the extension list, so Convert
    // is not brought up to date.
    QTest::newRow("a key released elsewhere does not count")
        << std::string("/a") << std::function<void(const Window&)>([](const Window& w) {
             w.txtFolder()->clear();
             QTest::keyClick(w.txtExtensions(), Qt::Key_Shift, Qt::ShiftModifier);
           })
        << true;
  }

  void convertFollowsKeyReleases() {
    QFETCH(std::string, savedPath);
    QFETCH(std::function<void(const Window&)>, act);
    ProgramFolderFixture folder;
    if (!savedPath.empty()) folder.WriteSettings("[General]\nPath=" + savedPath + "\n");
    Window window = OpenWindow(folder);
    // Checks the starting point first, so that a row which expects no change cannot pass for the
    // wrong reason.
    QCOMPARE(window.cmdConvert()->isEnabled(), !savedPath.empty());
    act(window);
    QTEST(window.cmdConvert()->isEnabled(), "enabled");
  }

  // Sends the drag events straight to the path box, so it covers what the box does with a drop.
  // Which control under the pointer gets the drop is tested separately, through the window.
  void dropOfThreeFiles() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    QList<QUrl> urls;
    for (const char* name : {"first.html", "second.html", "third.html"}) {
      WriteBytes(folder / name, "x");
      // The order of the list matters, since the first file is the one expected in the path box.
      // decodeName turns the bytes of the name into a QString by Qt's file name encoding.
      urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder / name)));
    }
    // The drag events keep a bare pointer to this data and do not own it, so it has to outlive
    // both of them.
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);

    QLineEdit* box = window.txtFolder();
    const QPointF at = QRectF(box->rect()).center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at.toPoint(), actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    QVERIFY(drop.isAccepted());
    // The source offers copying and moving. The answer has to be copy, because after a move the
    // source may delete its files.
    QCOMPARE(drop.dropAction(), Qt::CopyAction);

    // Three files are counted by the receiver, but only the first becomes the path. Unlike a
    // paste, a drop enables Convert without any key being released, and it marks the settings as
    // changed.
    QCOMPARE(window.form->PathText(), folder / "first.html");
    QCOMPARE(FrmMainProbe::DragDrop(*window.form)->FileCount(), std::int16_t{3});
    QVERIFY(window.cmdConvert()->isEnabled());
    QVERIFY(FrmMainProbe::SettingsChanged(*window.form));
    QVERIFY(window.boxes->shown.empty());
  }

  void missingCharsetFolderClosesWithoutQuestion_data() {
    QTest::addColumn<std::string>("settings");
    QTest::newRow("no settings file") << std::string();
    QTest::newRow("saved settings") << std::string("[General]\nPath=/a\nBackup=0\n");
  }

  // Form_Load reports the failure by returning false, after exactly one box. The window is not
  // shown, no question about saving follows, and the settings file is neither created nor changed.
  void missingCharsetFolderClosesWithoutQuestion() {
    QFETCH(std::string, settings);
    ProgramFolderFixture folder(false);
    if (!settings.empty()) folder.WriteSettings(settings);
    Window window = MakeWindow(folder);
    window.boxes->answers = {Button::Ok};

    QVERIFY(!window.form->Form_Load());
    QVERIFY(!window.form->isVisible());
    QCOMPARE(window.boxes->shown.size(), std::size_t{1});
    const MessageBoxRequest& box = window.boxes->shown[0];
    // The slash operator binds before the plus, so the folder path is a std::string by the time
    // the literal is joined to it. The path tried ends the message without a line break after it.
    QCOMPARE(box.text,
             "Error initializing.\r\nMake sure \"charset\" folder exists.\r\n"
             "Folders tried:\r\n" +
                 folder / "charset");
    QCOMPARE(box.buttons, Buttons::Ok);
    QCOMPARE(box.icon, Icon::Exclamation);
    QCOMPARE(box.title, std::optional<std::string>("Veltorin"));
    QCOMPARE(window.boxes->unexpected, 0);
    if (settings.empty()) {
      QVERIFY(!folder.Settings());
    } else {
      QCOMPARE(*folder.Settings(), settings);
    }
  }

  // Escape has to ask the same question as the close button. Typing a path supplies the change;
  // Cancel then keeps the window open, and a second Escape answered with No closes it without
  // writing a file.
  void escapeClosesThroughTheCloseSequence() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    Perform(window, Edit::TypePath);
    window.boxes->answers = {Button::Cancel};
    QTest::keyClick(window.txtFolder(), Qt::Key_Escape);
    QVERIFY(window.form->isVisible());
    window.boxes->answers = {Button::No};
    QTest::keyClick(window.txtFolder(), Qt::Key_Escape);
    QVERIFY(!window.form->isVisible());
    QCOMPARE(window.boxes->Ids(),
             (std::vector<MessageId>{MessageId::SaveSettings, MessageId::SaveSettings}));
    QVERIFY(!folder.Settings());
  }

  void enterClicksConvertWhileEnabled_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::vector<MessageId>>("boxes");
    // No such file exists, so a conversion that starts ends at once in the not-found box. That box
    // is the sign that Enter reached Convert.
    QTest::newRow("enabled") << "/no/such/file" << std::vector<MessageId>{MessageId::NotFound};
    // Typing an empty string sends no keys, so the box stays empty and Convert disabled. The Enter
    // must then raise nothing, and the queued answer is left over.
    QTest::newRow("disabled") << QString() << std::vector<MessageId>{};
  }

  void enterClicksConvertWhileEnabled() {
    QFETCH(QString, typed);
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    QTest::keyClicks(window.txtFolder(), typed);
    window.boxes->answers = {Button::Ok};
    QTest::keyClick(window.txtFolder(), Qt::Key_Return);
    QTEST(window.boxes->Ids(), "boxes");
  }

  // Runs the whole path once: typed file name, Enter, confirmation, conversion, backup and closing
  // message, with the default settings for charset and backup.
  void fullConversionThroughTheWindow() {
    ProgramFolderFixture folder;
    const std::string page = folder / "page.html";
    // The bytes E9, E8, E0 and F4 are 233, 232, 224 and 244. The first three are in the common
    // table; the last needs the row added below. The CRLF shows that line ends pass through
    // untouched.
    const std::string original = "caf\xE9 cr\xE8me\r\n\xE0 bient\xF4t";
    folder.AddCharset("CP1252", std::string(kTable) + "244\t&ocirc;\n");
    WriteBytes(page, original);
    Window window = OpenWindow(folder);

    window.txtFolder()->setFocus();
    QTest::keyClicks(window.txtFolder(), QFile::decodeName(QByteArray::fromStdString(page)));
    // The first answer goes to the confirmation, the second to the message after the conversion.
    // In the other order the Ok would answer the question.
    window.boxes->answers = {Button::Yes, Button::Ok};
    QTest::keyClick(window.txtFolder(), Qt::Key_Return);

    QCOMPARE(window.boxes->Ids(),
             (std::vector<MessageId>{MessageId::ConfirmFile, MessageId::FileConverted}));
    QCOMPARE(window.boxes->shown[0].text, "Convert file\r\n  " + page + "\r\n?");
    QCOMPARE(ReadBytes(page),
             std::optional<std::string>("caf&eacute; cr&egrave;me\r\n&agrave; bient&ocirc;t"));
    // Backup is checked by default. The suffix is added to the whole name, giving page.html.BAK,
    // and the copy holds the bytes from before the conversion.
    QCOMPARE(ReadBytes(page + ".BAK"), std::optional<std::string>(original));
    QCOMPARE(window.form->G_LoadedCharset(), std::string("CP1252"));
  }

  // Positions count from the parent named in the last column, so Label2 and txtExtensions are
  // given relative to the frame. The sub-folder box is a child of the window although it lies in
  // the frame's area: the frame runs from 1320 to 2295 twips down, the box from 1920 to 2175.
  void layoutInTwips_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");  // in the parent's client area
    QTest::addColumn<QString>("parent");
    const QString window = QStringLiteral("frmMain");
    QTest::newRow("Label3") << "Label3" << QRect(120, 160, 1695, 255) << window;
    QTest::newRow("cmbCharset") << "cmbCharset" << QRect(1800, 120, 2775, 315) << window;
    QTest::newRow("Label1") << "Label1" << QRect(120, 600, 4455, 255) << window;
    QTest::newRow("txtFolder") << "txtFolder" << QRect(120, 840, 4455, 285) << window;
    QTest::newRow("Frame1") << "Frame1" << QRect(120, 1320, 4455, 975) << window;
    QTest::newRow("Label2") << "Label2" << QRect(120, 280, 1215, 255) << "Frame1";
    QTest::newRow("txtExtensions") << "txtExtensions" << QRect(1320, 240, 3015, 285) << "Frame1";
    QTest::newRow("chkSubfolders") << "chkSubfolders" << QRect(240, 1920, 4215, 255) << window;
    QTest::newRow("chkBackup") << "chkBackup" << QRect(120, 2520, 1815, 255) << window;
    QTest::newRow("cmdConvert") << "cmdConvert" << QRect(2040, 2520, 1215, 375) << window;
    QTest::newRow("cmdClose") << "cmdClose" << QRect(3360, 2520, 1215, 375) << window;
  }

  void layoutInTwips() {
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    QFETCH(QString, parent);
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    auto* widget = window.form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // Taken from the window, not assumed to be 96, so that the expected pixels hold at other
    // resolutions. The two directions may differ.
    const int dx = window.form->logicalDpiX();
    const int dy = window.form->logicalDpiY();
    QCOMPARE(widget->x(), Pixels(twips.x(), dx));
    QCOMPARE(widget->y(), Pixels(twips.y(), dy));
    // The far edge is rounded as a position; the width is not rounded on its own. At 120 dpi
    // Label3 runs from 160 to 415 twips down, that is from pixel 13 to 35, a height of 22, while
    // its 255 twips alone would round to 21.
    QCOMPARE(widget->x() + widget->width(), Pixels(twips.x() + twips.width(), dx));
    QCOMPARE(widget->y() + widget->height(), Pixels(twips.y() + twips.height(), dy));
    QVERIFY(widget->isVisible());
    // Nothing covers it (Process sub-folders lies inside the frame's area, above the frame).
    QWidget* hit = window.form->childAt(widget->mapTo(window.form.get(), widget->rect().center()));
    // A compound control may have an inner widget of its own at the point, which counts as the
    // control. With no child there the pointer is null, and both conditions fail.
    QVERIFY(hit == widget || widget->isAncestorOf(hit));
  }

  void windowIsFixedCentredAndTitled() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    frmMain& form = *window.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Veltorin"));
    // The client area without the title bar; at 96 dpi it is 312 by 199 pixels. Equal minimum and
    // maximum sizes are what stop the user from resizing it.
    QCOMPARE(form.size(),
             QSize(Pixels(4680, form.logicalDpiX()), Pixels(2985, form.logicalDpiY())));
    QCOMPARE(form.minimumSize(), form.size());
    QCOMPARE(form.maximumSize(), form.size());
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));
    const QPoint offCentre =
        form.frameGeometry().center() - form.screen()->availableGeometry().center();
    // The distance is the horizontal and the vertical offset added together. This is a loose
    // check; opensCentred holds each direction to one pixel.
    QVERIFY2(offCentre.manhattanLength() <= 60, "the window opens in the middle of the screen");
  }

  // Text boxes have no caption, so their rows give an empty one and are there for the tool tip.
  void controlsCarryTheirTexts_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("Label3") << "Label3"
                            << "Select the file charset:" << QString();
    QTest::newRow("Label1") << "Label1"
                            << "Enter the file or folder to convert:" << QString();
    QTest::newRow("txtFolder") << "txtFolder" << QString() << "Type or drag-drop from Explorer";
    QTest::newRow("Frame1") << "Frame1"
                            << "Folder options" << QString();
    QTest::newRow("Label2") << "Label2"
                            << "File extensions:" << QString();
    QTest::newRow("txtExtensions")
        << "txtExtensions" << QString()
        << "File extensions to be processed, comma-separated, no dots. (e.g. html,htm,php,asp)";
    QTest::newRow("chkSubfolders") << "chkSubfolders"
                                   << "Process sub-folders" << QString();
    QTest::newRow("chkBackup") << "chkBackup"
                               << "Backup files"
                               << "When checked, backups files to *.BAK";
    QTest::newRow("cmdConvert") << "cmdConvert"
                                << "Convert" << QString();
    QTest::newRow("cmdClose") << "cmdClose"
                              << "Close" << QString();
  }

  void controlsCarryTheirTexts() {
    QFETCH(QString, control);
    QFETCH(QString, caption);
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    auto* widget = window.form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QTEST(widget->toolTip(), "toolTip");
    QString shown;
    // The width available to the caption. For a check box the indicator and the gap beside it are
    // taken off, since the caption starts behind them.
    int room = widget->width();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      shown = label->text();
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      shown = check->text();
      room -= check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
              check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      shown = button->text();
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
      shown = frame->title();
    }
    // A line edit matches none of the casts above, so its shown text stays empty, as its row
    // expects.
    QCOMPARE(shown, caption);
    // The whole caption fits in its control, in the control's own font.
    QVERIFY2(widget->fontMetrics().horizontalAdvance(shown) <= room, qPrintable(shown));
    QVERIFY(widget->fontMetrics().height() <= widget->height());
  }

  void accessibleAndInTabOrder() {
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    frmMain& form = *window.form;
    // Listed in tab order. The loop checks the accessible names and at the same time builds the
    // order that the walk along the focus chain is compared with.
    const std::pair<const char*, const char*> names[] = {
        {"cmbCharset", "Charset"},
        {"txtFolder", "File or folder"},
        {"txtExtensions", "File extensions"},
        {"chkSubfolders", "Process sub-folders"},
        {"chkBackup", "Backup files"},
        {"cmdConvert", "Convert"},
        {"cmdClose", "Close"},
    };
    std::vector<QWidget*> expectedOrder;
    for (const auto& [control, name] : names) {
      QWidget* widget = form.findChild<QWidget*>(QString::fromUtf8(control));
      QCOMPARE(widget->accessibleName(), QString::fromUtf8(name));
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      QVERIFY(accessible);
      // Qt on Linux names a drop-down list by its current entry and ties its label to it by a
      // relation (the buddy, below); every other control reports its own name.
      if (widget != window.cmbCharset()) {
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(name));
      }
      // Also holds for controls without a tool tip, where both are empty.
      QCOMPARE(accessible->text(QAccessible::Description), widget->toolTip());
      expectedOrder.push_back(widget);
    }
    const auto labelled =
        QAccessible::queryAccessibleInterface(window.cmbCharset())->relations(QAccessible::Label);
    QVERIFY(!labelled.isEmpty());
    // Each relation is a pair of the related element and the kind of relation, so first.first is
    // the label that screen readers announce for the list.
    QCOMPARE(labelled.first().first->text(QAccessible::Name),
             QStringLiteral("Select the file charset:"));
    QCOMPARE(form.findChild<QLabel*>("Label3")->buddy(), window.cmbCharset());
    QCOMPARE(form.findChild<QLabel*>("Label1")->buddy(), window.txtFolder());
    QCOMPARE(form.findChild<QLabel*>("Label2")->buddy(), window.txtExtensions());

    // Tab goes down the window, starting at the charset list and skipping labels and the frame.
    QCOMPARE(form.focusWidget(), window.cmbCharset());
    std::vector<QWidget*> order;
    QWidget* at = window.cmbCharset();
    // The focus chain is a ring that also contains widgets Tab does not stop at. The walk begins
    // and ends at the charset list, which is why the condition stands at the end; tested at the
    // start it would be met at once.
    do {
      if (at->focusPolicy() & Qt::TabFocus) order.push_back(at);
      at = at->nextInFocusChain();
    } while (at != window.cmbCharset());
    QCOMPARE(order, expectedOrder);
  }

  // Besides the face and the size, each row gives the charset number the font target should hold
  // for that locale.
  void localeFontOnTheTextBoxes_data() {
    QTest::addColumn<unsigned>("lcid");
    QTest::addColumn<int>("charset");
    QTest::addColumn<QString>("face");  // empty: the window's own face
    QTest::addColumn<int>("points");
    QTest::newRow("English") << 1033u << 1 << QString() << 8;
    QTest::newRow("Japanese") << 1041u << 128 << QStringLiteral("ＭＳ Ｐゴシック") << 9;
  }

  void localeFontOnTheTextBoxes() {
    QFETCH(unsigned, lcid);
    QFETCH(QString, face);
    ProgramFolderFixture folder;
    // The load alone sets the fonts, so the window is not shown. MakeWindow is used because
    // OpenWindow takes no locale.
    Window window = MakeWindow(folder, lcid);
    QVERIFY(window.form->Form_Load());
    const QString expectedFace = face.isEmpty() ? window.form->font().family() : face;
    for (QLineEdit* box : {window.txtFolder(), window.txtExtensions()}) {
      // family() returns the family that was asked for, not the one found to draw with, so the
      // Japanese row does not need that face to be installed.
      QCOMPARE(box->font().family(), expectedFace);
      QTEST(box->font().pointSize(), "points");
    }
    // QTEST reads the column by the type of its first argument, so the value has to be converted
    // to int to match the column declared above. The braces refuse a conversion that could lose
    // digits.
    QTEST(int{FrmMainProbe::FolderFont(*window.form).Charset()}, "charset");
    QTEST(int{FrmMainProbe::ExtensionsFont(*window.form).Charset()}, "charset");
    QVERIFY(window.boxes->shown.empty());
  }

  // Numbers within names compare by value: CP437 and CP850 come before CP1250, and ISO-8859-2
  // before ISO-8859-10. Comparing character by character would put CP1250 first. The default is
  // still CP1252, now the fourth entry, so it is found by name and not by position.
  void charsetListInNaturalOrder() {
    ProgramFolderFixture folder;
    for (const char* name : {"ISO-8859-10", "ISO-8859-2", "CP850", "CP437"}) {
      folder.AddCharset(name, "");
    }
    Window window = OpenWindow(folder);
    QStringList listed;
    for (int i = 0; i < window.cmbCharset()->count(); ++i) {
      listed << window.cmbCharset()->itemText(i);
    }
    QCOMPARE(listed,
             (QStringList{"CP437", "CP850", "CP1250", "CP1252", "ISO-8859-2", "ISO-8859-10"}));
    QCOMPARE(window.cmbCharset()->currentText(), QStringLiteral("CP1252"));
  }

  // For each control the row picks the key that would have an effect there without Alt: a letter
  // that jumps in the list or is typed in a text box, or the space bar that presses a button or
  // toggles a box.
  void altWithACharacterDoesNothing_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("listOpen");
    QTest::newRow("Alt+C in the charset list") << "cmbCharset" << int{Qt::Key_C} << false;
    QTest::newRow("Alt+I in the charset list") << "cmbCharset" << int{Qt::Key_I} << false;
    QTest::newRow("Alt+I in the open list") << "cmbCharset" << int{Qt::Key_I} << true;
    QTest::newRow("Alt+A in the path box") << "txtFolder" << int{Qt::Key_A} << false;
    QTest::newRow("Alt+A in the extension list") << "txtExtensions" << int{Qt::Key_A} << false;
    QTest::newRow("Alt+Space on Process sub-folders")
        << "chkSubfolders" << int{Qt::Key_Space} << false;
    QTest::newRow("Alt+Space on Backup files") << "chkBackup" << int{Qt::Key_Space} << false;
    QTest::newRow("Alt+Space on Convert") << "cmdConvert" << int{Qt::Key_Space} << false;
    QTest::newRow("Alt+Space on Close") << "cmdClose" << int{Qt::Key_Space} << false;
  }

  void altWithACharacterDoesNothing() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(bool, listOpen);
    ProgramFolderFixture folder;
    for (const char* name : {"CP1253", "CP1254", "ISO-8859-1"}) folder.AddCharset(name, "");
    // A path is needed to have Convert enabled. As the file does not exist, a conversion started
    // by mistake would show itself by a box.
    folder.WriteSettings("[General]\nPath=/no/such/file\n");
    Window window = OpenWindow(folder);
    QWidget* target = window.form->findChild<QWidget*>(control);
    QVERIFY(target);
    target->setFocus();
    const QString charset = window.cmbCharset()->currentText();
    QCOMPARE(charset, QStringLiteral("CP1252"));
    const QString path = window.txtFolder()->text();
    const QString extensions = window.txtExtensions()->text();

    if (listOpen) {
      window.cmbCharset()->showPopup();
      // The list may take some turns of the event loop to appear, so the check is repeated until
      // it does. The keys then go to the view, which handles them while the list is open.
      QTRY_VERIFY(window.cmbCharset()->view()->isVisible());
      target = window.cmbCharset()->view();
    }
    QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::AltModifier);
    if (listOpen) {
      // Enter would pick the entry the open list has moved to.
      QCOMPARE(window.cmbCharset()->view()->currentIndex().data().toString(), charset);
      window.cmbCharset()->hidePopup();
    }

    // Everything a stray key could have altered is compared with its state before. The last checks
    // cover the buttons: Close would have hidden the window, and Convert would have raised a box.
    QCOMPARE(window.cmbCharset()->currentText(), charset);
    QCOMPARE(window.txtFolder()->text(), path);
    QCOMPARE(window.txtExtensions()->text(), extensions);
    QVERIFY(window.chkSubfolders()->isChecked());
    QVERIFY(window.chkBackup()->isChecked());
    QVERIFY(!FrmMainProbe::SettingsChanged(*window.form));
    QVERIFY(window.form->isVisible());
    QVERIFY(window.boxes->shown.empty());
  }

  // Taken means that both the drag and the drop are accepted. Of all the rows, only those with
  // files over the path box expect that.
  void dropsOnlyOnThePathBox_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("what");  // "files", "text" or "link" (a web link)
    QTest::addColumn<bool>("held");     // the path box holds the dropped file's path already
    QTest::addColumn<bool>("taken");
    QTest::newRow("files on the path box") << "txtFolder"
                                           << "files" << false << true;
    // The text does not change here, so a window that relied on a change of text to notice an edit
    // would miss it. The row expects the settings to count as changed.
    QTest::newRow("the path the box holds, dropped again") << "txtFolder"
                                                           << "files" << true << true;
    QTest::newRow("text on the path box") << "txtFolder"
                                          << "text" << false << false;
    QTest::newRow("text on the path box that holds a path") << "txtFolder"
                                                            << "text" << true << false;
    // The link comes as a URL, just as files do, so having URLs is not enough: they have to name
    // local files.
    QTest::newRow("a web link on the path box") << "txtFolder"
                                                << "link" << false << false;
    QTest::newRow("files on the extension list") << "txtExtensions"
                                                 << "files" << false << false;
    QTest::newRow("text on the extension list") << "txtExtensions"
                                                << "text" << false << false;
    QTest::newRow("files on the charset list") << "cmbCharset"
                                               << "files" << false << false;
    QTest::newRow("files on Process sub-folders") << "chkSubfolders"
                                                  << "files" << false << false;
    QTest::newRow("text on the frame's label") << "Label2"
                                               << "text" << false << false;
    QTest::newRow("files on Convert") << "cmdConvert"
                                      << "files" << false << false;
  }

  // Drags and drops through the window, as the window system delivers them: Qt finds the
  // control under the point that takes drops. Only files dropped on the path box are taken, and
  // such a drop counts as an edit even when the box held that path already.
  void dropsOnlyOnThePathBox() {
    QFETCH(QString, control);
    QFETCH(QString, what);
    QFETCH(bool, held);
    QFETCH(bool, taken);
    ProgramFolderFixture folder;
    const std::string dropped = folder / "x.html";
    WriteBytes(dropped, "x");
    if (held) folder.WriteSettings("[General]\nPath=" + dropped + "\n");
    Window window = OpenWindow(folder);
    auto data = std::make_unique<QMimeData>();
    if (what == "files") {
      // As a file manager offers them: as URLs and as text.
      data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
      // With text in the data as well, a text box left to its standard behaviour would accept this
      // drop and insert the text.
      data->setText(QString::fromStdString(dropped));
    } else if (what == "link") {
      data->setUrls({QUrl(QStringLiteral("https://example.org/x.html"))});
      data->setText(QStringLiteral("https://example.org/x.html"));
    } else {
      data->setText(QStringLiteral("a/path/x.html"));
    }
    QWidget* target = window.form->findChild<QWidget*>(control);
    QVERIFY(target);
    // The events go to the window, so the point has to be in the window's coordinates, not the
    // control's.
    const QPoint at = target->mapTo(window.form.get(), target->rect().center());
    const QString extensions = window.txtExtensions()->text();

    QWindow* handle = window.form->windowHandle();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Sent to the native window handle and not to the control, so that Qt's own search for the
    // receiver is part of the test.
    QApplication::sendEvent(handle, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    // A window system may deliver the drop all the same.
    QDropEvent drop(at, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drop);
    QCOMPARE(drop.isAccepted(), taken);

    QCOMPARE(window.txtExtensions()->text(), extensions);
    // Three outcomes in one line: a taken drop gives the dropped path, a refused one leaves the
    // path the box held, and a box that held none stays empty.
    QCOMPARE(window.form->PathText(), taken || held ? dropped : std::string());
    QCOMPARE(FrmMainProbe::SettingsChanged(*window.form), taken);
  }

  // The points are shares of the control's width, so they hold at any resolution. Most lie beyond
  // the caption, where a style might limit the clickable area to the indicator and the text.
  void checkBoxTogglesAcrossItsWidth_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<double>("across");  // where the click falls, as a share of the width
    QTest::newRow("Process sub-folders, past its caption") << "chkSubfolders" << 0.6;
    QTest::newRow("Process sub-folders, at its right end") << "chkSubfolders" << 0.99;
    QTest::newRow("Backup files, past its caption") << "chkBackup" << 0.8;
    QTest::newRow("Backup files, at its right end") << "chkBackup" << 0.99;
    QTest::newRow("Backup files, on its caption") << "chkBackup" << 0.3;
  }

  void checkBoxTogglesAcrossItsWidth() {
    QFETCH(QString, control);
    QFETCH(double, across);
    ProgramFolderFixture folder;
    Window window = OpenWindow(folder);
    auto* check = window.form->findChild<QCheckBox*>(control);
    QVERIFY(check);
    QVERIFY(check->isChecked());
    // Rounded down so that even 0.99 stays inside: a box 121 pixels wide has columns 0 to 120, and
    // the click falls on column 119.
    const QPoint inside(qFloor(check->width() * across), check->height() / 2);
    // Through the window, so that a control lying over the point would take the click.
    const QPoint at = check->mapTo(window.form.get(), inside);
    // Screen readers are told the same extent as takes the click: the whole box.
    const QRect extent = QAccessible::queryAccessibleInterface(check)->rect();
    QCOMPARE(extent, QRect(check->mapToGlobal(QPoint(0, 0)), check->size()));
    QTest::mouseClick(window.form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(!check->isChecked());
    QVERIFY(FrmMainProbe::SettingsChanged(*window.form));
  }

  // A long charset list opens with 15 rows at most and scrolls to the rest.
  void openCharsetListShowsFifteenRowsAndScrolls() {
    ProgramFolderFixture folder;
    // Thirty tables and the two standard ones make 32 entries, well over what the open list may
    // show.
    for (int i = 0; i < 30; ++i) folder.AddCharset("ISO-" + std::to_string(i), "");
    Window window = OpenWindow(folder);
    QComboBox* list = window.cmbCharset();
    QCOMPARE(list->count(), 32);
    list->showPopup();
    QAbstractItemView* view = list->view();
    QTRY_VERIFY(view->isVisible());
    const int rowHeight = view->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    // Integer division leaves out a row that is only partly visible. The lower bound of 10 rules
    // out a list that opens with just a few rows, while 15 is the limit.
    const int rowsShown = view->viewport()->height() / rowHeight;
    QVERIFY2(rowsShown >= 10 && rowsShown <= 15, qPrintable(QString::number(rowsShown)));
    // A scroll range above zero means that there are rows beyond those in view and that they can
    // be reached.
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    // The selected entry is among the rows shown.
    QVERIFY(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
    list->hidePopup();
  }

  void opensCentred_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("the window on the screen") << "window";
    QTest::newRow("a box over the window, wherever it was moved") << "box over window";
    QTest::newRow("a box before the window is shown, on the screen") << "box before window";
  }

  // The three cases differ in what is on the screen when the centre is measured, so the window is
  // shown here step by step and not through OpenWindow.
  void opensCentred() {
    QFETCH(QString, what);
    ProgramFolderFixture folder;
    Window window = MakeWindow(folder);
    QVERIFY(window.form->Form_Load());
    const QRect screen = window.form->screen()->availableGeometry();
    // Compares the centres including the window frame. One pixel of tolerance is needed because
    // the centre of a QRect is a whole pixel, so the halves of an odd and an even size cannot
    // match exactly. A failed check returns from the lambda only.
    auto expectCentred = [](const QWidget& shown, const QPoint& centre) {
      const QPoint off = shown.frameGeometry().center() - centre;
      QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1,
               qPrintable(QStringLiteral("off by %1, %2").arg(off.x()).arg(off.y())));
    };
    if (what != "box before window") {
      window.form->show();
      QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    }
    if (what == "window") {
      expectCentred(*window.form, screen.center());
      return;
    }
    if (what == "box over window") {
      // Moves the window close to a corner, so that the centre of the window and the centre of the
      // screen are clearly apart and a box centred on the wrong one fails.
      window.form->move(screen.topLeft() + QPoint(15, 25));
      // A window manager may carry out the move with a delay, and the centre expected below is
      // taken from the window's position.
      QTRY_COMPARE(window.form->pos(), screen.topLeft() + QPoint(15, 25));
    }
    MessageBoxRequest request;
    request.text = "Save settings?";
    request.buttons = Buttons::YesNoCancel;
    std::unique_ptr<QMessageBox> box = BuildMessageBox(window.form.get(), request);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // With the window hidden the box has nothing to stand over, so although it has the window as
    // its parent it is expected in the middle of the screen.
    expectCentred(
        *box, what == "box over window" ? window.form->frameGeometry().center() : screen.center());
  }

  void busyCursorWhileConverting_data() {
    QTest::addColumn<bool>("boxThrows");
    QTest::newRow("a file converted") << false;
    QTest::newRow("a failure out of the confirmation") << true;
  }

  // The work between the boxes runs under the busy cursor, with the window painted again after
  // each box; the boxes show the usual cursor, and the cursor comes back whatever happens.
  void busyCursorWhileConverting() {
    QFETCH(bool, boxThrows);
    ProgramFolderFixture folder;
    const std::string page = folder / "page.html";
    WriteBytes(page, "caf\xE9");
    auto log = std::make_shared<WorkLog>();
    auto boxes = std::make_shared<ScriptedBoxes>();
    FrmMainSeams seams = Scripted(boxes);
    // Replaces the scripted seam by one that first logs the box, then takes the scripted answer.
    // The throw comes after that, so the Yes is already used up and the Ok is left for the failure
    // message that follows.
    seams.messageBox = [log, boxes, boxThrows](const MessageBoxRequest& request) {
      log->Record(WorkLog::Step::Box);
      const Button answer = (*boxes)(request);
      if (boxThrows && IdOf(request) == MessageId::ConfirmFile) throw std::runtime_error("lost");
      return answer;
    };
    // Built by hand because MakeWindow creates a plain form. The script passed as second member is
    // the one the seam uses, so both see the same queue.
    Window window{std::make_unique<LoggedForm>(folder.Path(), std::move(seams), log), boxes};
    QVERIFY(window.form->Form_Load());
    window.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    QTest::keyClicks(window.txtFolder(), QString::fromStdString(page));
    // Drops what loading and typing have logged. The paint counter runs on, which does no harm as
    // only differences are used.
    log->entries.clear();

    boxes->answers = {Button::Yes, Button::Ok};
    QTest::mouseClick(window.cmdConvert(), Qt::LeftButton);

    QCOMPARE(boxes->Ids(), (std::vector<MessageId>{MessageId::ConfirmFile,
                                                   boxThrows ? MessageId::ConversionFailed
                                                             : MessageId::FileConverted}));
    // Minus one stands for no box yet. Work before the first box is checked for its cursor, but
    // has no earlier box to compare paints with.
    int lastBoxPaints = -1;
    bool workAfterABox = false;
    for (const WorkLog::Entry& entry : log->entries) {
      if (entry.step == WorkLog::Step::Box) {
        // An empty optional is unequal to any cursor, so a box shown with no override set passes,
        // as does one under some other cursor.
        QVERIFY(entry.cursor != Qt::WaitCursor);
        lastBoxPaints = entry.paints;
        continue;
      }
      QCOMPARE(entry.cursor, std::optional<Qt::CursorShape>(Qt::WaitCursor));
      if (lastBoxPaints >= 0) {
        // The count has to have grown since the box. Otherwise the area the box covered could stay
        // unpainted for as long as the work lasts.
        QVERIFY2(entry.paints > lastBoxPaints, "the window is painted between a box and the work");
        workAfterABox = true;
      }
    }
    // Guards the loop against passing with nothing to check: after a confirmed file there must
    // have been work. When the confirmation throws, the failure box follows with no table access
    // after a box.
    QCOMPARE(workAfterABox, !boxThrows);
    // An override left behind would keep the wait cursor over the whole program, in the failing
    // case too.
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // A close asked for while a conversion runs (the window is repainted between its boxes and
  // its work) waits until the conversion has ended, then runs the close sequence.
  void closeAskedForDuringAConversionWaitsForIt() {
    ProgramFolderFixture folder;
    const std::string page = folder / "page.html";
    WriteBytes(page, "caf\xE9");
    auto boxes = std::make_shared<ScriptedBoxes>();
    // Stays empty if the confirmation never appears, which is a different result from a close that
    // was refused.
    std::optional<bool> closedAtOnce;
    frmMain* form = nullptr;
    FrmMainSeams seams = Scripted(boxes);
    // Captures by reference, because form gets its value only after the window has been built with
    // this seam. The captured variables are declared before the window and so outlive it.
    seams.messageBox = [&](const MessageBoxRequest& request) {
      // Asks for the close from within the confirmation, in the middle of the running conversion.
      // The return value has to be false, as the window may not go away under the code that is
      // using it.
      if (IdOf(request) == MessageId::ConfirmFile) closedAtOnce = form->close();
      return (*boxes)(request);
    };
    Window window{std::make_unique<frmMain>(folder.Path(), std::move(seams)), boxes};
    form = window.form.get();
    QVERIFY(form->Form_Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QTest::keyClicks(window.txtFolder(), QString::fromStdString(page));

    // The third answer is for the question about saving. It comes because typing the path changed
    // the settings, and because the delayed close runs the full sequence.
    boxes->answers = {Button::Yes, Button::Ok, Button::No};
    QTest::mouseClick(window.cmdConvert(), Qt::LeftButton);

    QCOMPARE(closedAtOnce, std::optional<bool>(false));
    // The order shows the delay: the question about saving comes after the message that ends the
    // conversion, not between the two boxes.
    QCOMPARE(boxes->Ids(), (std::vector<MessageId>{MessageId::ConfirmFile, MessageId::FileConverted,
                                                   MessageId::SaveSettings}));
    QCOMPARE(ReadBytes(page), std::optional<std::string>("caf&eacute;"));
    QVERIFY(!form->isVisible());
  }

  // The first five columns make up the request, the rest is what the Qt box should look like. CRLF
  // in a text is expected as a single newline on the screen.
  void messageBoxPresentation_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<std::optional<std::string>>("title");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QMessageBox::StandardButtons>("shownButtons");
    QTest::addColumn<QMessageBox::StandardButton>("shownDefault");
    QTest::addColumn<QMessageBox::StandardButton>("shownEscape");
    QTest::addColumn<QMessageBox::Icon>("shownIcon");
    QTest::addColumn<QString>("shownTitle");

    QTest::newRow("OK with the warning icon")
        << std::string("Error initializing.\r\nMake sure \"charset\" folder exists.") << Buttons::Ok
        << Button::Ok << Icon::Exclamation << std::optional<std::string>("Veltorin")
        << "Error initializing.\nMake sure \"charset\" folder exists."
        << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok << QMessageBox::Ok
        << QMessageBox::Warning << "Veltorin";
    // An empty optional as title differs from an empty string: it asks for the program's name to
    // be filled in.
    QTest::newRow("no title of its own shows the program's")
        << std::string("File converted successfully.") << Buttons::Ok << Button::Ok << Icon::None
        << std::optional<std::string>() << "File converted successfully."
        << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok << QMessageBox::Ok
        << QMessageBox::NoIcon << "Veltorin";
    // The text looks like markup on purpose and must appear literally, entity included. Without a
    // Cancel button, No serves as the answer to Escape.
    QTest::newRow("Yes and No with No the default, text kept plain")
        << std::string("Unknown character: 233\r\nFile: <b>a&amp;b</b>") << Buttons::YesNo
        << Button::No << Icon::None << std::optional<std::string>("Veltorin")
        << "Unknown character: 233\nFile: <b>a&amp;b</b>" << (QMessageBox::Yes | QMessageBox::No)
        << QMessageBox::No << QMessageBox::No << QMessageBox::NoIcon << "Veltorin";
    QTest::newRow("Yes, No and Cancel")
        << std::string("Save settings?") << Buttons::YesNoCancel << Button::Yes << Icon::None
        << std::optional<std::string>("Veltorin") << "Save settings?"
        << (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << QMessageBox::Yes
        << QMessageBox::Cancel << QMessageBox::NoIcon << "Veltorin";
  }

  void messageBoxPresentation() {
    QFETCH(std::string, text);
    QFETCH(Buttons, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(Icon, icon);
    QFETCH(std::optional<std::string>, title);
    MessageBoxRequest request;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    request.icon = icon;
    request.title = title;
    std::unique_ptr<QMessageBox> box = BuildMessageBox(nullptr, request);

    QTEST(box->text(), "shownText");
    // The format has to be set explicitly, since Qt by default guesses from the content and would
    // render a file name that looks like markup.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QTEST(box->standardButtons(), "shownButtons");
    // defaultButton() and escapeButton() return button objects; standardButton() translates them
    // back to the enum values in the table.
    QTEST(box->standardButton(box->defaultButton()), "shownDefault");
    QTEST(box->standardButton(box->escapeButton()), "shownEscape");
    QTEST(box->icon(), "shownIcon");
    QTEST(box->windowTitle(), "shownTitle");

    // Closed without a button: the escape button's answer.
    QFETCH(QMessageBox::StandardButton, shownEscape);
    const Button escape = shownEscape == QMessageBox::Cancel ? Button::Cancel
                          : shownEscape == QMessageBox::No   ? Button::No
                                                             : Button::Ok;
    // Nothing has been clicked at this point, which is the state of a box closed from its title
    // bar.
    QCOMPARE(PressedButton(*box, buttons), escape);
    // Each button pressed comes back as itself.
    const std::pair<QMessageBox::StandardButton, Button> pairs[] = {
        {QMessageBox::Ok, Button::Ok},
        {QMessageBox::Yes, Button::Yes},
        {QMessageBox::No, Button::No},
        {QMessageBox::Cancel, Button::Cancel}};
    for (const auto& [standard, button] : pairs) {
      // Buttons the box does not have come back as null and are skipped, so one list of pairs
      // serves all the rows. The same box is clicked again and again, so each answer must reflect
      // the latest click.
      if (QAbstractButton* pressable = box->button(standard)) {
        pressable->click();
        QCOMPARE(PressedButton(*box, buttons), button);
      }
    }
  }
};

}  // namespace veltorin

// Supplies the main function, which creates the application object that widgets need and runs the
// test slots. The moc output is included below it because a class with Q_OBJECT defined in a
// source file has its generated code compiled there, after the class.
QTEST_MAIN(veltorin::FrmMainTest)
#include "frm_main_test.moc"
