/*
 * Builds a real main window and checks its dealings with the desktop and the user: title,
 * translation, stored settings, help pages, the question on closing, the tray and quitting. The
 * fixture puts scripted answers in place of message boxes and fixes the product version before a
 * test builds its window, then undoes both. Tests click widgets, send events or call handlers
 * directly, and read the outcome from the window's members, the stored settings and the number of
 * boxes asked. The controller and qExtras outlive a single test, so state such as the modified
 * flag has to be put back.
 */
#include "app/qt/q_kalvex_main_window_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "app/qt/q_kalvex_main_window.h"
#include "app/qt/settings_location_for_test.h"
#include "foundation/runtime/product_info.h"
#include "interaction/controller.h"

namespace {

// Answers the message boxes from a script and counts them.
class ScriptedBoxes : public qDialogRunner {
 public:
  std::deque<int> answers;
  // Counted before the script is looked at, so an unexpected box shows up here too.
  int asked = 0;
  // Returns without running the box, so no test waits on a modal dialog. EXPECT is used because
  // ASSERT needs a void function; the Cancel after it keeps front() from being called on an empty
  // deque.
  int runMessageBox(QMessageBox& /*box*/) override {
    ++asked;
    EXPECT_FALSE(answers.empty()) << "unexpected message box";
    if (answers.empty()) return QMessageBox::Cancel;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The URLs QDesktopServices was asked to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public Q_SLOTS:
  // QDesktopServices finds this by the name given to setUrlHandler(), so it has to stay a slot
  // that takes one QUrl.
  void open(const QUrl& url) { urls.push_back(url); }
};

// Visible as far as the window's logic can tell, but never painted: nothing here depends on
// pixels, and painting would only add Qt's own worker threads to the run.
void ShowWithoutPainting(QWidget& window) {
  // Set before show(), which would otherwise put a native window on the screen.
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
}

// Members are initialised before the constructor body runs, so the four constants keep the product
// values found on entry and the settings location is in place before the first write. The
// destructor body runs while the members still exist, so the overrides are gone before the boxes
// they point to.
class WindowServicesTest : public ::testing::Test {
 protected:
  WindowServicesTest() {
    // Before the window exists: no test asks the network.
    qExtras::writeAutoCheckForUpdates(false);
    ProductInfo::SetVersion(1, 6, 0);
    ProductInfo::SetReleaseKind(ProductInfo::kFinal);
    // Passed by address and still owned by the fixture, hence the reset to null in the destructor.
    qExtras::setDialogRunner(&boxes);
  }
  ~WindowServicesTest() override {
    qExtras::setDialogRunner(nullptr);
    setTrayAvailableAnswer(nullptr);
    // A flag left set would turn up in the next test's title and closing question.
    controller->SetModified(false);
    ProductInfo::SetVersion(major_, minor_, patch_);
    ProductInfo::SetReleaseKind(kind_);
  }

  const int major_ = ProductInfo::GetMajorVersion();
  const int minor_ = ProductInfo::GetMinorVersion();
  const int patch_ = ProductInfo::GetPatchVersion();
  const int kind_ = ProductInfo::GetReleaseKind();
  kxtest::TempSettingsLocation settings;
  ScriptedBoxes boxes;
  uic::Controller* controller = uic::Controller::Instance();
};

TEST_F(WindowServicesTest, TitleShowsTheVersionAndAnAnnouncedUpdate) {
  qKalvexMainWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kalvex 1.6.0"));
  // Emitted by hand, so no server takes part. The title is read without running the event loop, so
  // the window has to change it during the emission.
  Q_EMIT qExtras::instance()->updateAvailable(QStringLiteral("1.7.0"));
  EXPECT_EQ(window.windowTitle(),
            QStringLiteral("Kalvex 1.6.0 --- (Update to Kalvex 1.7.0 available)"));
}

TEST_F(WindowServicesTest, GermanCatalogTranslatesTheWindowsOwnTexts) {
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(KALVEX_GERMAN_CATALOG)));
  QCoreApplication::installTranslator(&german);
  {
    // The inner block ends the window's life before the translator is removed, which would send it
    // another language change.
    qKalvexMainWindow window;
    Q_EMIT qExtras::instance()->updateAvailable(QStringLiteral("1.7.0"));
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Kalvex 1.6.0 --- (Aktualisierung auf Kalvex 1.7.0 verfügbar)"));
    EXPECT_EQ(window.m_use_tray_icon_cb->text(), QStringLiteral("Symbol im Infobereich verwenden"));
    EXPECT_EQ(window.m_format_le->text(), QStringLiteral("unbekannt"));
  }
  // The texts of the boxes, the result and the title, each in the context that asks.
  const struct {
    // A catalog entry is found by context and text together, so "Warning" needs one entry in each
    // of the three contexts. Where one is missing, translate() returns the English text and the
    // comparison fails.
    const char *context, *text, *german;
  } texts[] = {
      {"qKalvexMainWindow", "Warning", "Warnung"},
      {"qExtras", "Warning", "Warnung"},
      {"QMessageBox", "Warning", "Warnung"},
      {"qKalvexMainWindow", "solved %1 of %2 frames", "%1 von %2 Bildern gelöst"},
      {"qKalvexMainWindow", "Untitled", "Unbenannt"},
      {"qKalvexMainWindow", "not solved", "nicht gelöst"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(QCoreApplication::translate(t.context, t.text), QString::fromUtf8(t.german))
        << t.context << " " << t.text;
  }
  QCoreApplication::removeTranslator(&german);
}

TEST_F(WindowServicesTest, TitleNamesTheProjectAndMarksUnsavedChanges) {
  qKalvexMainWindow window;
  qExtras& extras = *qExtras::instance();
  const QString kept = extras.projectPath();
  // windowTitle() returns Qt's "[*]" placeholder unreplaced, so it is expected with and without
  // changes once a project is named. Of "/shots/street.kpz" only the file name appears.
  const struct {
    const char* project;
    bool modified;
    const char* title;
  } cases[] = {
      {"", false, "Kalvex 1.6.0"},
      {"", true, "Untitled[*] - Kalvex 1.6.0"},
      {"/shots/street.kpz", true, "street.kpz[*] - Kalvex 1.6.0"},
      {"/shots/street.kpz", false, "street.kpz[*] - Kalvex 1.6.0"},
  };
  for (const auto& c : cases) {
    // Both inputs are set in each row because the values of the row before persist.
    extras.setProjectPath(QString::fromUtf8(c.project));
    controller->SetModified(c.modified);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.title)) << c.project << c.modified;
    EXPECT_EQ(window.isWindowModified(), c.modified);
  }
  extras.setProjectPath(kept);
  controller->SetModified(false);
}

TEST_F(WindowServicesTest, LanguageChoiceIsStoredAndAsksForARestart) {
  qExtras::writeUiLanguage(2);
  qKalvexMainWindow window;
  // Shown quietly at construction: nothing written, no note.
  EXPECT_EQ(window.m_ui_language_cb->currentData().toInt(), 2);
  EXPECT_TRUE(window.m_language_changed_info_l->text().isEmpty());

  // setCurrentIndex() signals the change as a user's choice would, and findData() looks the row up
  // by language number, so the order of the items does not matter.
  window.m_ui_language_cb->setCurrentIndex(window.m_ui_language_cb->findData(1));
  EXPECT_EQ(qExtras::readUiLanguage(), 1);
  EXPECT_EQ(window.m_language_changed_info_l->text(),
            QStringLiteral("Please restart Kalvex to apply changes"));
  window.m_ui_language_cb->setCurrentIndex(window.m_ui_language_cb->findData(2));
  EXPECT_EQ(qExtras::readUiLanguage(), 2);
}

TEST_F(WindowServicesTest, SwitchesAreStoredAsTheyAreClicked) {
  // Stored before the window is built, so the box starts unchecked and the click below is a change
  // to true.
  qExtras::writeUseTrayIcon(false);
  qKalvexMainWindow window;
  EXPECT_FALSE(window.m_use_tray_icon_cb->isChecked());
  EXPECT_FALSE(window.m_automatically_check_for_updates_cb->isChecked());
  window.m_use_tray_icon_cb->click();
  EXPECT_TRUE(qExtras::readUseTrayIcon());
  window.m_automatically_check_for_updates_cb->click();
  EXPECT_TRUE(qExtras::readAutoCheckForUpdates());
}

TEST_F(WindowServicesTest, HelpOpensThePageOfTheStoredLanguage) {
  OpenedUrls opened;
  // Diverts "file" URLs from the desktop to the local object. The registration is global, so it is
  // removed again before that object goes.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
  qKalvexMainWindow window;
  // The manual as the build installs it beside the program.
  const QString help = QStringLiteral(KALVEX_SOURCE_DIR "/app/help");
  // The first directory does not exist, so the page is found only if the search goes on to the
  // second.
  window.m_help_viewer.setDirectories({QStringLiteral("/nonexistent"), help});
  // The window stays the same while the setting changes, so the language has to be read at each
  // click. Three clicks give two URLs: 1 the English page, 2 the German one, 3 none.
  for (int language : {1, 2, 3}) {
    qExtras::writeUiLanguage(language);
    window.m_help_tb->click();
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // Any other language opens nothing.
  EXPECT_EQ(opened.urls, (std::vector<QUrl>{
                             QUrl::fromLocalFile(help + "/en/Kalvex_Help_en.html"),
                             QUrl::fromLocalFile(help + "/de/Kalvex_Help_de.html"),
                         }));
  EXPECT_FALSE(window.m_help_viewer.isVisible());
}

TEST_F(WindowServicesTest, HelpWithoutABrowserOrPageShowsTheProgramsOwnWindow) {
  qKalvexMainWindow window;
  const QString help = QStringLiteral(KALVEX_SOURCE_DIR "/app/help");
  qExtras::writeUiLanguage(2);

  // No page installed: the window says where it looked.
  window.m_help_viewer.setDirectories({QStringLiteral("/nonexistent")});
  window.m_help_tb->click();
  EXPECT_TRUE(window.m_help_viewer.isVisible());
  EXPECT_TRUE(window.m_help_viewer.m_helpview->toPlainText().contains("/nonexistent"));
  // Hidden again so that the next visibility check speaks for the second click.
  window.m_help_viewer.hide();

  // A page but no browser (a "file" handler that refuses): the page in the program's window.
  // A handler without the slot: openUrl fails as it does without a desktop launcher.
  QObject refusing;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &refusing, "open");
  window.m_help_viewer.setDirectories({help});
  window.m_help_tb->click();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_TRUE(window.m_help_viewer.isVisible());
  EXPECT_EQ(window.m_help_viewer.m_helpview->source(),
            QUrl::fromLocalFile(help + "/de/Kalvex_Help_de.html"));
  // A word from the page itself shows that its content was loaded, not just its address set.
  EXPECT_TRUE(window.m_help_viewer.m_helpview->toPlainText().contains("Stapelbetrieb"));
}

TEST_F(WindowServicesTest, ClosingAsksOnlyForUnsavedChangesAndCancelKeepsTheWindow) {
  qKalvexMainWindow window;
  ShowWithoutPainting(window);
  // Nothing changed: no question.
  QCloseEvent unchanged;
  // Sent directly, an accepted close event does not hide the window by itself as close() would, so
  // the same window serves the next step.
  QApplication::sendEvent(&window, &unchanged);
  EXPECT_TRUE(unchanged.isAccepted());
  EXPECT_EQ(boxes.asked, 0);

  controller->SetModified(true);
  boxes.answers = {QMessageBox::Cancel};
  QCloseEvent cancelled;
  QApplication::sendEvent(&window, &cancelled);
  // Events start out accepted, so false means the window ignored this one.
  EXPECT_FALSE(cancelled.isAccepted());
  EXPECT_EQ(boxes.asked, 1);

  boxes.answers = {QMessageBox::No};
  EXPECT_TRUE(window.close());
  EXPECT_EQ(boxes.asked, 2);
  EXPECT_FALSE(window.m_tray_icon->isVisible());
}

bool TrayThere() {
  return true;
}
bool NoTray() {
  return false;
}

// Hiding takes both the user's setting and a tray; each of the last two rows lacks one of them.
TEST_F(WindowServicesTest, MinimisingHidesTheWindowOnlyIntoAnExistingTray) {
  struct Case {
    bool use_tray_icon;
    bool (*tray)();
    bool hidden;
  };
  const Case cases[] = {
      {true, &TrayThere, true},
      {false, &TrayThere, false},
      {true, &NoTray, false},  // hidden, nothing could bring it back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.use_tray_icon << " tray " << c.tray());
    setTrayAvailableAnswer(c.tray);
    qExtras::writeUseTrayIcon(c.use_tray_icon);
    qKalvexMainWindow window;
    ASSERT_NE(window.m_tray_icon, nullptr);  // exists whatever the setting says
    ShowWithoutPainting(window);
    // The hide that follows is a queued call, so it happens only once the posted MetaCall events
    // are delivered below.
    window.setWindowState(Qt::WindowMinimized);
    // The queued hide, and nothing else (no painting).
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
    EXPECT_EQ(window.isHidden(), c.hidden);
    if (!c.hidden) continue;
    // A double click on the icon brings it back, no longer minimised.
    window.handleTrayIconActivated(QSystemTrayIcon::Trigger);
    // A single click must leave the window hidden.
    EXPECT_TRUE(window.isHidden());
    window.handleTrayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowActive));
  }
}

TEST_F(WindowServicesTest, ToolKeysReachTheViewerFromAnyWidgetOthersDoNot) {
  qKalvexMainWindow window;
  // Sends the key to the toolbox, so the viewer learns of it only if the window passes it on.
  const auto press = [&](int key, Qt::KeyboardModifiers modifiers, const char* text) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, QString::fromLatin1(text));
    QApplication::sendEvent(window.m_toolbox, &event);
  };
  press(Qt::Key_2, Qt::NoModifier, "2");
  EXPECT_EQ(window.m_viewer->m_key, '2');
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
  QApplication::sendEvent(window.m_toolbox, &release);
  // The viewer holds a tool key only while it is down: '2' after the press, 0 after the release.
  EXPECT_EQ(window.m_viewer->m_key, 0);

  press(Qt::Key_Y, Qt::NoModifier, "y");
  EXPECT_EQ(window.m_viewer->m_key, 0);
  // As the platform sends it: the state before the press (Qt reports Ctrl held).
  press(Qt::Key_Control, Qt::NoModifier, "");
  // QKeyEvent::modifiers() flips the bit of the modifier key being pressed, so this event, built
  // with NoModifier, reads as Ctrl held.
  EXPECT_EQ(window.m_viewer->m_modifier_code, 0x800);
}

// A tracker whose run is a thread of its own that ends only when the run is stopped.
class ThreadedTracker : public qCTracker {
 public:
  explicit ThreadedTracker(std::atomic<bool>* joined) : joined_(joined) {}
  ~ThreadedTracker() override {
    // The worker loops while IsTracking() holds, so join() before the stop would wait forever.
    // Without the join, destroying the running std::thread would end the program. The flag is set
    // last, when the thread has ended.
    if (IsTracking()) StopTracking();
    if (worker_.joinable()) worker_.join();
    *joined_ = true;
  }

 protected:
  bool CreateTrackingThread() override {
    worker_ = std::thread([this] {
      while (IsTracking()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    return true;
  }

 private:
  std::atomic<bool>* joined_;
  std::thread worker_;
};

TEST_F(WindowServicesTest, TrayQuitJoinsTheRunThenEndsTheEventLoopWithoutAsking) {
  qKalvexMainWindow window;
  std::atomic<bool> joined{false};
  // Not deleted here: the controller takes it over, and its destructor reports through the flag.
  auto* tracker = new ThreadedTracker(&joined);
  controller->SetCTracker(tracker);
  ASSERT_TRUE(tracker->StartTracking());
  controller->SetModified(true);  // unsaved changes: still no question

  // Queued so that it runs inside exec(); a quit asked for before the loop starts would have no
  // effect.
  QTimer::singleShot(0, &window, &qKalvexMainWindow::trayQuit);
  QTimer guard;  // a quit that never comes fails instead of hanging
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(10000);
  // 0 comes from a regular quit, 7 from the guard after ten seconds.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(joined);
  EXPECT_EQ(boxes.asked, 0);
  // The tracker handed over above is destroyed by now, so this has to be another one in its place.
  EXPECT_NE(controller->GetCTracker(), nullptr);
}

}  // namespace

#include "q_kalvex_main_window_services_test.moc"
