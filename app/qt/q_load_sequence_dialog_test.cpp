#include "app/qt/q_load_sequence_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/commandline_parser_camera_tracking.h"
#include "app/qt/q_ctracker.h"
#include "app/qt/q_extras.h"
#include "export/file_io.h"
#include "image/image_cache.h"
#include "interaction/controller.h"
#include "interaction/sequence_property.h"
#include "interaction/undo_stack.h"
#include "testing/temp_dir.h"

namespace {

class ChooseFile : public qDialogRunner {
 public:
  std::deque<QString> files;
  QString runFileDialog(QFileDialog&) override {
    if (files.empty()) return QString();
    const QString file = files.front();
    files.pop_front();
    return file;
  }
  int runMessageBox(QMessageBox&) override { return QMessageBox::No; }
};

class LoadSequenceDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qExtras::setDialogRunner(&chooser_);
    ClearUndoStack();
    controller_->SetCTracker(new qCTracker());
    controller_->SetModified(false);
  }
  void TearDown() override {
    qExtras::setDialogRunner(nullptr);
    ClearUndoStack();
  }
  // Grey 8 x 6 frames frame<n>.pgm for each number.
  void WriteFrames(const std::vector<int>& numbers) {
    for (int n : numbers) {
      kxtest::WriteFile(dir_.File("frame" + std::to_string(n) + ".pgm"),
                        "P5\n8 6\n255\n" + std::string(48, char(n)));
    }
  }
  void Browse(const std::string& file) {
    chooser_.files = {QString::fromStdString(dir_.File(file))};
    dialog_.m_load_sequence_pb->click();
  }
  QPushButton* Ok() { return dialog_.buttonBox->button(QDialogButtonBox::Ok); }
  uic::MetaCTracker& Tracker() { return *controller_->GetCTracker(); }

  uic::Controller* controller_ = uic::Controller::Instance();
  ChooseFile chooser_;
  kxtest::TempDir dir_;
  qLoadSequenceDialog dialog_{nullptr};
};

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST_F(LoadSequenceDialogTest, BrowseFillsTheFieldsAndTheRangeKeepsStartBelowEnd) {
  WriteFrames(Range(10, 59));
  EXPECT_FALSE(Ok()->isEnabled());
  Browse("frame30.pgm");
  EXPECT_TRUE(Ok()->isEnabled());
  EXPECT_EQ(dialog_.m_sequence_path_le->text().toStdString(), dir_.path());
  EXPECT_EQ(dialog_.m_file_mask_le->text(), QStringLiteral("frame10.pgm"));
  EXPECT_EQ(dialog_.m_total_number_of_images_le->text(), QStringLiteral("50"));
  EXPECT_EQ(dialog_.m_start_frame_sb->value(), 10);
  EXPECT_EQ(dialog_.m_end_frame_sb->value(), 59);
  dialog_.m_start_frame_sb->setValue(20);
  EXPECT_EQ(dialog_.m_total_number_of_images_le->text(), QStringLiteral("40"));
  EXPECT_EQ(dialog_.m_end_frame_sb->minimum(), 21);
  dialog_.m_end_frame_sb->setValue(25);
  EXPECT_EQ(dialog_.m_start_frame_sb->maximum(), 24);
  dialog_.m_start_frame_sb->setValue(40);  // above the end: held below it
  EXPECT_LT(dialog_.m_start_frame_sb->value(), dialog_.m_end_frame_sb->value());
  EXPECT_FALSE(dialog_.m_image_label->pixmap().isNull());

  // A browse that finds nothing leaves OK disabled: the old list is not loaded again.
  chooser_.files = {QString()};
  dialog_.m_load_sequence_pb->click();
  EXPECT_FALSE(Ok()->isEnabled());
}

// A chosen folder holding no images says so instead of only leaving OK disabled; a
// cancelled file dialog says nothing.
TEST_F(LoadSequenceDialogTest, AFolderWithoutImagesSaysSo) {
  kxtest::WriteFile(dir_.File("notes.txt"), "not a picture");
  // A digit in a folder's name makes it look like a frame of a sequence of folders.
  const std::string empty = dir_.File("empty take 2");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(empty)));
  for (const std::string& folder : {dir_.path(), empty}) {
    SCOPED_TRACE(folder);
    chooser_.files = {QString::fromStdString(folder)};
    dialog_.m_load_sequence_pb->click();
    EXPECT_FALSE(Ok()->isEnabled());
    // The shown path may break after any folder.
    const QString shown = dialog_.m_image_label->text().remove(QChar(0x200B));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("No image sequence"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QDir::toNativeSeparators(QString::fromStdString(folder))));
  }
  chooser_.files = {QString()};
  dialog_.m_load_sequence_pb->click();
  EXPECT_TRUE(dialog_.m_image_label->text().isEmpty());
}

// A file that gives no frame (a text file is read as a list of frame names) is refused at
// the browse, with the reason, before the question to save: the shot loaded stays. A list
// the tracker refuses at OK leaves it too.
TEST_F(LoadSequenceDialogTest, AFileWithoutAReadableFrameIsRefusedAndTheShotKept) {
  WriteFrames(Range(1, 3));
  Browse("frame1.pgm");
  dialog_.accept();
  ASSERT_EQ(Tracker().GetImageList().size(), 3u);
  controller_->SetModified(true);
  struct Case {
    const char* file;
    const char* contents;
    const char* reason;
  };
  for (const Case& c : {Case{"readme.txt", "hello\n", "no entry of the list file"},
                        Case{"empty7.png", "", "is an empty file"},
                        Case{"notes.doc", "words", "not a picture, movie or list file"}}) {
    SCOPED_TRACE(c.file);
    kxtest::WriteFile(dir_.File(c.file), c.contents);
    dialog_.setResult(0);
    Browse(c.file);
    EXPECT_FALSE(Ok()->isEnabled());
    const QString shown = dialog_.m_image_label->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("\"") + QString::fromUtf8(c.file) +
                                 QStringLiteral("\" gives no frame that can be read:")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.reason))) << shown.toStdString();
    dialog_.accept();  // as a click would, were OK not disabled
    EXPECT_NE(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(Tracker().GetImageList().size(), 3u);
    EXPECT_TRUE(controller_->IsModified());
  }

  // The frames went between the browse and OK: the tracker refuses them and says why.
  for (int n : {20, 21}) {
    kxtest::WriteFile(dir_.File("take" + std::to_string(n) + ".pgm"),
                      "P5\n8 6\n255\n" + std::string(48, char(n)));
  }
  dialog_.setResult(0);
  Browse("take20.pgm");
  ASSERT_TRUE(Ok()->isEnabled());
  for (int n : {20, 21}) std::remove(dir_.File("take" + std::to_string(n) + ".pgm").c_str());
  dialog_.accept();
  EXPECT_NE(dialog_.result(), QDialog::Accepted);
  const QString refused = dialog_.m_image_label->text();
  EXPECT_TRUE(refused.startsWith(QStringLiteral("The sequence could not be loaded.\n")));
  EXPECT_TRUE(refused.contains(QStringLiteral("\"take20.pgm\" gives no frame that can be read:\n")))
      << refused.toStdString();
  EXPECT_TRUE(refused.contains(QStringLiteral("cannot be opened: "))) << refused.toStdString();
  EXPECT_FALSE(Ok()->isEnabled());
  EXPECT_EQ(Tracker().GetImageList().size(), 3u);
  EXPECT_EQ(std::string(Tracker().GetImageList()[0]->GetFileName()), dir_.File("frame1.pgm"));
}

// A path typed into the Path field is taken on Return or when the field is left, as a
// browsed file would be; a folder stands for its first picture's sequence. What gives no
// sequence is refused with the reason, and the typed text stays to be mended.
TEST_F(LoadSequenceDialogTest, ATypedPathIsTakenOrRefusedWithTheReason) {
  WriteFrames(Range(4, 8));
  kxtest::WriteFile(dir_.File("readme.txt"), "hello\n");
  QLineEdit* field = dialog_.m_sequence_path_le;
  const auto type = [&](const std::string& path, bool press_return) {
    const QString text = QString::fromStdString(path);
    field->setText(text);
    Q_EMIT field->textEdited(text);
    if (press_return) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(field, &key);
    } else {
      Q_EMIT field->editingFinished();
    }
  };
  struct Case {
    std::string path;
    bool press_return;
    bool taken;
    const char* shown;  // the start of the text shown when refused
  };
  const Case cases[] = {
      {dir_.File("frame6.pgm"), true, true, ""},
      {dir_.path(), false, true, ""},
      {dir_.File("nothing/here.pgm"), true, false, "There is no file or folder of this name"},
      {dir_.File("readme.txt"), false, false, "\"readme.txt\" gives no frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    type(c.path, c.press_return);
    EXPECT_EQ(Ok()->isEnabled(), c.taken);
    if (c.taken) {
      EXPECT_EQ(dialog_.m_file_mask_le->text(), QStringLiteral("frame4.pgm"));
      EXPECT_EQ(dialog_.m_total_number_of_images_le->text(), QStringLiteral("5"));
      EXPECT_EQ(field->text().toStdString(), dir_.path());
    } else {
      EXPECT_TRUE(dialog_.m_image_label->text().startsWith(QString::fromUtf8(c.shown)))
          << dialog_.m_image_label->text().toStdString();
      EXPECT_EQ(field->text().toStdString(), c.path);
    }
  }
  // Leaving the field again without an edit takes nothing again.
  type(dir_.File("frame6.pgm"), true);
  ASSERT_TRUE(Ok()->isEnabled());
  chooser_.files.clear();
  Q_EMIT field->editingFinished();
  EXPECT_TRUE(Ok()->isEnabled());
  dialog_.accept();
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_EQ(Tracker().GetImageList().size(), 5u);
}

// The tracker always gets frame positions: the cut list with the range covering it, or the
// whole list with the range inside it.
TEST_F(LoadSequenceDialogTest, OkLoadsTheRangeOrTheWholeSequence) {
  WriteFrames(Range(10, 59));
  struct Case {
    bool only_range;
    size_t images;
    int start, end;
  };
  for (const Case& c : {Case{true, 10, 0, 9}, Case{false, 50, 10, 19}}) {
    SCOPED_TRACE(c.only_range);
    Browse("frame10.pgm");
    dialog_.m_end_frame_sb->setValue(29);
    dialog_.m_start_frame_sb->setValue(20);
    dialog_.m_only_load_range_cb->setChecked(c.only_range);
    dialog_.m_deinterlacing_mode_cb->setCurrentIndex(0);
    dialog_.accept();
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(Tracker().GetImageList().size(), c.images);
    EXPECT_EQ(controller_->GetGlobal()->GetStartFrame(), c.start);
    EXPECT_EQ(controller_->GetGlobal()->GetEndFrame(), c.end);
    EXPECT_EQ(controller_->GetCurrentFrame(), c.start);
    dialog_.setResult(0);
  }
}

// Bounds in a gap of the numbering snap to the nearest file; a one-file sequence loads.
TEST_F(LoadSequenceDialogTest, BoundsInAGapSnapToTheNearestFile) {
  WriteFrames({10, 11, 12, 13, 14, 20, 21, 22, 23, 24});
  Browse("frame10.pgm");
  dialog_.m_end_frame_sb->setValue(22);
  dialog_.m_start_frame_sb->setValue(16);  // nearest: 14
  dialog_.m_only_load_range_cb->setChecked(true);
  dialog_.accept();
  ASSERT_EQ(dialog_.result(), QDialog::Accepted);
  ASSERT_EQ(Tracker().GetImageList().size(), 4u);
  EXPECT_EQ(controller_->GetGlobal()->GetEndFrame(), 3);

  PackedStringList list;
  for (int n : {10, 14, 20}) list.Append("x", n);
  EXPECT_EQ(qLoadSequenceDialog::NearestPosition(list, 17), 1);  // a tie: the lower number
  EXPECT_EQ(qLoadSequenceDialog::NearestPosition(list, 18), 2);
  EXPECT_EQ(qLoadSequenceDialog::NearestPosition(list, 99), 2);
  EXPECT_EQ(qLoadSequenceDialog::NearestPosition(PackedStringList(), 5), -1);
}

TEST_F(LoadSequenceDialogTest, OneFileSequenceLoadsWithAndWithoutTheRange) {
  WriteFrames({7});
  for (bool only_range : {false, true}) {
    SCOPED_TRACE(only_range);
    Browse("frame7.pgm");
    dialog_.m_only_load_range_cb->setChecked(only_range);
    dialog_.accept();
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(Tracker().GetImageList().size(), 1u);
    dialog_.setResult(0);
  }
}

// TGA and TIFF previews come through Qt's image-format plugins; a format Qt cannot read
// shows the text.
TEST_F(LoadSequenceDialogTest, PreviewOfTgaAndTiffOrTheText) {
  // Qt writes no TGA: an uncompressed 24-bit one made by hand.
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 40;
  tga[14] = 30;
  tga[16] = 24;
  tga += std::string(40 * 30 * 3, char(90));
  // Qt's TGA reader takes only files with the version-2 footer.
  tga += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  for (const char* suffix : {"tga", "tif"}) {
    SCOPED_TRACE(suffix);
    for (int n : {1, 2}) {
      const std::string name = dir_.File("shot" + std::to_string(n) + "." + suffix);
      if (std::string(suffix) == "tga") {
        kxtest::WriteFile(name, tga);
      } else {
        ASSERT_TRUE(picture.save(QString::fromStdString(name)));
      }
    }
    Browse(std::string("shot1.") + suffix);
    ASSERT_TRUE(Ok()->isEnabled());
    EXPECT_FALSE(dialog_.m_image_label->pixmap().isNull());
  }
  // A little-endian 8-bit RGB DPX of 4 x 2: this program reads it, Qt does not.
  std::string dpx(1408, '\0');
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dpx[at + i] = char(v >> (8 * i));
  };
  dpx.replace(0, 4, "XPDS");
  put32(4, 1408);
  put32(772, 4);
  put32(776, 2);
  dpx[800] = 50;
  dpx[803] = 8;
  dpx += std::string(2 * 12, char(120));
  for (int n : {1, 2}) kxtest::WriteFile(dir_.File("scan" + std::to_string(n) + ".dpx"), dpx);
  Browse("scan1.dpx");
  EXPECT_EQ(dialog_.m_image_label->text(), QStringLiteral("No preview image available!"));
  // A pipe as the first frame is not read for the preview: the read would wait for a writer.
  ASSERT_EQ(::mkfifo(dir_.File("pipe1.png").c_str(), 0600), 0);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir_.File("pipe2.png"))));
  Browse("pipe1.png");
  EXPECT_EQ(dialog_.m_image_label->text(), QStringLiteral("No preview image available!"));
}

// The lines of a text export but its creation date.
std::vector<std::string> ExportLines(const std::string& path) {
  std::istringstream text(kxtest::ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("# Creation date", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// One 16:9 shot of a size no known format has, loaded through this dialog and through the
// batch road (the command line, then the description the batch run gives it): the same
// film back and lens, so the same cameras export the same lines.
TEST_F(LoadSequenceDialogTest, WindowAndBatchGiveAShotTheSameCameras) {
  for (int k = 0; k < 3; ++k) {
    kxtest::WriteFile(dir_.File("shot000" + std::to_string(k) + ".pgm"),
                      "P5\n64 36\n255\n" + std::string(64 * 36, char(20 * k)));
  }
  Browse("shot0000.pgm");
  dialog_.accept();
  ASSERT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_NEAR(Tracker().m_image_aspect, 16.0 / 9.0, 1e-12);

  CommandlineParserCameraTracking parser;
  PackedStringList arguments;
  const std::string sequence = dir_.File("shot####.pgm");
  const char* const argv[] = {"kalvex", "--batch-mode", sequence.c_str()};
  parser.ExpandArguments(arguments, 3, argv, "config-file");
  ASSERT_EQ(parser.ParseList(arguments), 0);
  BatchTracker batch(nullptr);
  ASSERT_TRUE(parser.ConfigureCTrackMgr(&batch));
  batch.DescribeSequence(parser.Options().pixel_aspect);
  ASSERT_EQ(batch.GetImageList().size(), 3u);

  const std::string window_file = dir_.File("window.txt");
  const std::string batch_file = dir_.File("batch.txt");
  ASSERT_TRUE(FileIO::SaveCameraTrackingManager(&Tracker(), nullptr, window_file.c_str(), 1));
  ASSERT_TRUE(FileIO::SaveCameraTrackingManager(&batch, nullptr, batch_file.c_str(), 1));
  const std::vector<std::string> window_lines = ExportLines(window_file);
  const std::vector<std::string> batch_lines = ExportLines(batch_file);
  ASSERT_EQ(window_lines.size(), batch_lines.size());
  for (size_t i = 0; i < window_lines.size(); ++i) {
    EXPECT_EQ(window_lines[i], batch_lines[i]) << "line " << i + 1;
  }
  EXPECT_EQ(batch.GetImageList()[0]->GetPixelSizeX(), batch.GetImageList()[0]->GetPixelSizeY());
}

// The interlacing page 1 gave a shot does not carry into the next sequence loaded: its
// frames are cut as this dialog's interlacing says (which page 1 then shows and a saved
// project holds), as in a window that never had the earlier shot; a refused load keeps the
// earlier shot read as before.
TEST_F(LoadSequenceDialogTest, TheNextSequenceIsReadWithTheDialogsInterlacing) {
  WriteFrames({0, 1, 2, 3});
  const auto fresh = [&](int interlacing) {
    auto reference = std::make_unique<qCTracker>();
    auto list = SharedPtr<PackedStringList>::Make();
    for (int k = 0; k < 4; ++k)
      list->Append(dir_.File("frame" + std::to_string(k) + ".pgm").c_str(), k);
    EXPECT_EQ(reference->SetSequence(list), 0);
    uic::SequenceProperty property = *reference;
    property.m_interlacing = interlacing;
    reference->SetSequenceProperty(property);
    return reference;
  };
  struct Case {
    int before;  // page 1's interlacing of the earlier shot
    int chosen;  // the dialog's for the next
  };
  for (const Case& c :
       {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{4, 0}, Case{4, 1}, Case{1, 3}, Case{0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.before << " then " << c.chosen);
    Browse("frame0.pgm");
    dialog_.m_deinterlacing_mode_cb->setCurrentIndex(0);
    dialog_.accept();
    uic::SequenceProperty property = controller_->GetSequenceProperty();
    property.m_interlacing = c.before;
    controller_->SetSequenceProperty(property);
    ASSERT_EQ(Tracker().m_interlacing, c.before);

    Browse("frame0.pgm");
    dialog_.m_deinterlacing_mode_cb->setCurrentIndex(c.chosen);
    dialog_.accept();
    ASSERT_EQ(dialog_.result(), QDialog::Accepted);
    const std::unique_ptr<qCTracker> reference = fresh(c.chosen);
    ImageCache& cache = *Tracker().GetImageCache();
    EXPECT_EQ(Tracker().m_interlacing, c.chosen);
    EXPECT_EQ(cache.GetFieldMode(), reference->GetImageCache()->GetFieldMode());
    EXPECT_EQ(cache.TopFieldFirst(), reference->GetImageCache()->TopFieldFirst());
    ASSERT_EQ(Tracker().GetImageList().size(), reference->GetImageList().size());
    EXPECT_EQ(Tracker().GetImageList()[0]->GetHeight(), reference->GetImageList()[0]->GetHeight());
  }

  // A load refused: the shot loaded before stays, read with its own interlacing.
  {
    uic::SequenceProperty property = controller_->GetSequenceProperty();
    property.m_interlacing = 1;
    controller_->SetSequenceProperty(property);
    // The frames go between the browse and OK: the tracker refuses them.
    for (int n : {20, 21}) {
      kxtest::WriteFile(dir_.File("take" + std::to_string(n) + ".pgm"),
                        "P5\n8 6\n255\n" + std::string(48, char(n)));
    }
    dialog_.setResult(0);
    Browse("take20.pgm");
    for (int n : {20, 21}) std::remove(dir_.File("take" + std::to_string(n) + ".pgm").c_str());
    dialog_.m_deinterlacing_mode_cb->setCurrentIndex(0);
    dialog_.accept();
    ASSERT_NE(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(Tracker().m_interlacing, 1);
    EXPECT_EQ(Tracker().GetImageCache()->GetFieldMode(), fresh(1)->GetImageCache()->GetFieldMode());
    EXPECT_TRUE(Tracker().GetImageCache()->TopFieldFirst());
  }
}

}  // namespace
