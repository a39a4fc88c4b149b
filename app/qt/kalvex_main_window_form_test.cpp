// The main window's designer form: the widget tree setupUi builds, compared row by row with
// a checked-in table (testdata/kalvex_main_window_form.txt), and the translation context of
// its texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QToolBox>
#include <QToolButton>
#include <QTranslator>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/ui_kalvex_main_window.h"

// The form's pictures live in the static Qt library: their registration must be referenced.
static void InitFormResources() {
  // The macro declares its init function where it is expanded, so it has to be called from a
  // function outside any namespace; moved into the unnamed namespace below, it would not link.
  Q_INIT_RESOURCE(main_window);
}

namespace {

// Qt's default for a widget without a maximum size. Describe compares against it, so an unlimited
// widget shows "-" in the table.
constexpr int kMaxSize = 16777215;  // QWIDGETSIZE_MAX

// The quotes tell an empty text ("") from a cell that does not apply (-), and they protect the
// outer spaces of texts like " fps" from the trimming in ReadTable.
QString Quoted(const QString& text) {
  return QLatin1Char('"') + text + QLatin1Char('"');
}

QString OnOff(bool on) {
  return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Up to ten significant digits without trailing zeros: 99.99 gives "99.99" and 5.0 gives "5".
// Table and form are compared as text, so the table has to be written the same way.
QString Number(double value) {
  return QString::number(value, 'g', 10);
}

// The checked-in table, section by section; each row split into trimmed cells.
using Rows = std::vector<QStringList>;

// A table that cannot be opened fails the expectation here but still returns, with an empty map;
// WidgetTreeMatchesTheTable then stops at its own check for rows.
std::map<QString, Rows> ReadTable() {
  std::map<QString, Rows> sections;
  QFile file(QStringLiteral(KALVEX_SOURCE_DIR "/app/qt/testdata/kalvex_main_window_form.txt"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << "missing form table";
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  QString section;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // "[widgets]" has 9 characters, so mid(1, 7) leaves "widgets". Rows belong to the last header
    // read, and a header that comes twice adds to the same section.
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      section = line.mid(1, line.size() - 2);
      continue;
    }
    // The separator includes its spaces, so a bare "|" inside a text does not split it. The line
    // is already trimmed: an empty last cell would lose its separator's space and stick to the
    // cell before it, so it needs a "-" or "" instead.
    QStringList cells = line.split(QStringLiteral(" | "));
    for (QString& cell : cells) cell = cell.trimmed();
    sections[section].push_back(cells);
  }
  return sections;
}

// Names a picture by the resource it came from, comparing rendered images; "none" for a
// null icon, "?" for a picture no resource holds.
class ResourcePictures {
 public:
  // The names are listed once, at construction, and in QDir's default order by name. Both NameOf
  // methods return the first match, so of two resources with the same picture the earlier name is
  // reported.
  ResourcePictures() {
    const QDir dir(QStringLiteral(":/resource"));
    for (const QString& name : dir.entryList(QDir::Files)) {
      if (name.endsWith(QLatin1String(".png")) || name.endsWith(QLatin1String(".xpm"))) {
        names_ << name;
      }
    }
  }

  QString NameOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal,
                 QIcon::State state = QIcon::Off) const {
    if (icon.isNull()) return QStringLiteral("none");
    const QImage image = Render(icon, mode, state);
    // A picture given for the state shows as it is; otherwise Qt derives one from the normal
    // picture (a tint for the selected mode).
    for (const QString& name : names_) {
      const QIcon candidate(QStringLiteral(":/resource/") + name);
      // The first comparison finds a picture the form gave for this state, the second one that Qt
      // derived. An icon with only a.png, asked for its selected picture, matches a.png through
      // the second, as both sides get the same tint.
      if (Render(candidate, QIcon::Normal, QIcon::Off) == image ||
          Render(candidate, mode, state) == image) {
        return name;
      }
    }
    return QStringLiteral("?");
  }

  // The normal picture plus the states whose picture is another resource.
  QString Describe(const QIcon& icon) const {
    // An icon showing a.png normally and b.png when on reads "a.png on:b.png". States that resolve
    // to the normal picture's name add nothing, so a plain icon is just its file name.
    const QString normal = NameOf(icon);
    QString text = normal;
    const struct {
      const char* label;
      QIcon::Mode mode;
      QIcon::State state;
    } others[] = {{"on", QIcon::Normal, QIcon::On},
                  {"active", QIcon::Active, QIcon::Off},
                  {"selected", QIcon::Selected, QIcon::Off}};
    for (const auto& other : others) {
      const QString name = NameOf(icon, other.mode, other.state);
      if (name != normal) text += QLatin1Char(' ') + other.label + QLatin1Char(':') + name;
    }
    return text;
  }

  // Pixmaps are compared at their own size, not rendered at 16x16 as icons are. A null one gives
  // "-" rather than "none", which is how the icon column marks a label without a picture.
  QString NameOf(const QPixmap& pixmap) const {
    if (pixmap.isNull()) return QStringLiteral("-");
    const QImage image = pixmap.toImage();
    for (const QString& name : names_) {
      if (QPixmap(QStringLiteral(":/resource/") + name).toImage() == image) return name;
    }
    return QStringLiteral("?");
  }

 private:
  // One fixed size for both sides of a comparison; images of different sizes never compare equal.
  static QImage Render(const QIcon& icon, QIcon::Mode mode, QIcon::State state) {
    return icon.pixmap(QSize(16, 16), mode, state).toImage();
  }

  QStringList names_;
};

// A fresh widget of the same kind, for telling set properties from defaults; custom widgets
// are measured against their Qt base.
std::unique_ptr<QWidget> FreshWidget(const QString& kind) {
  // The map holds factories, not widgets, so a caller may change what it gets: Settings turns the
  // orientation of its copy. A kind used in the form for the first time needs an entry here, or
  // its settings cell reads "no default for this kind" and the row differs from the table.
  static const std::map<QString, std::function<QWidget*()>> makers = {
      {"QWidget", [] { return new QWidget; }},
      {"qViewer", [] { return new QWidget; }},
      {"qTimebar", [] { return new QWidget; }},
      {"qScrubSlider", [] { return new QSlider; }},
      {"QSplitter", [] { return new QSplitter; }},
      {"QFrame", [] { return new QFrame; }},
      {"QToolBox", [] { return new QToolBox; }},
      {"QTabWidget", [] { return new QTabWidget; }},
      {"QStackedWidget", [] { return new QStackedWidget; }},
      {"QToolButton", [] { return new QToolButton; }},
      {"QPushButton", [] { return new QPushButton; }},
      {"QCheckBox", [] { return new QCheckBox; }},
      {"QGroupBox", [] { return new QGroupBox; }},
      {"QLabel", [] { return new QLabel; }},
      {"QComboBox", [] { return new QComboBox; }},
      {"QLineEdit", [] { return new QLineEdit; }},
      {"QSpinBox", [] { return new QSpinBox; }},
      {"QDoubleSpinBox", [] { return new QDoubleSpinBox; }},
      {"qCheckedSpinBox", [] { return new QDoubleSpinBox; }},
      {"QSlider", [] { return new QSlider; }},
      {"QProgressBar", [] { return new QProgressBar; }},
      {"QTextEdit", [] { return new QTextEdit; }},
  };
  const auto it = makers.find(kind);
  return std::unique_ptr<QWidget>(it == makers.end() ? nullptr : it->second());
}

QString PropertyText(const QMetaProperty& property, const QVariant& value) {
  if (property.isEnumType()) {
    const QMetaEnum meta = property.enumerator();
    // valueToKeys joins flags with "|", the table's column sign; with "+" a cell reads
    // "AlignRight+AlignVCenter".
    return meta.isFlag() ? QString::fromLatin1(meta.valueToKeys(value.toInt())).replace('|', '+')
                         : QString::fromLatin1(meta.valueToKey(value.toInt()));
  }
  // QVariant has no text for a size policy: toString would give an empty string for any two
  // policies and hide the difference. Only the two policies are written, as in "Expanding/Fixed";
  // stretch factors are not compared.
  if (value.metaType() == QMetaType::fromType<QSizePolicy>()) {
    const QSizePolicy policy = value.value<QSizePolicy>();
    const QMetaEnum meta = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QString::fromLatin1(meta.valueToKey(policy.horizontalPolicy())) + QLatin1Char('/') +
           QString::fromLatin1(meta.valueToKey(policy.verticalPolicy()));
  }
  if (value.metaType() == QMetaType::fromType<double>()) return Number(value.toDouble());
  return value.toString();
}

// The form settings that the other columns do not show, where they differ from the default.
QString Settings(const QWidget* widget) {
  static const char* const kNames[] = {"alignment",       "buttonSymbols", "contextMenuPolicy",
                                       "frameShadow",     "frameShape",    "layoutDirection",
                                       "pageStep",        "popupMode",     "readOnly",
                                       "singleStep",      "sizePolicy",    "textInteractionFlags",
                                       "toolButtonStyle", "arrowType",     "flat",
                                       "textVisible"};
  // className gives the promoted class, such as qTimebar, not its Qt base, which is why
  // FreshWidget lists those names too.
  const std::unique_ptr<QWidget> fresh = FreshWidget(widget->metaObject()->className());
  if (!fresh) return QStringLiteral("no default for this kind");
  QStringList tokens;
  // A slider's or splitter's orientation brings its own size policy: the policy counts as set
  // only where it differs from the one the orientation gives.
  const QVariant orientation = widget->property("orientation");
  // A new QSlider is vertical. For a horizontal one this notes "orientation=Horizontal" and turns
  // the fresh slider as well, which swaps its size policy, so the loop below does not report a
  // sizePolicy the form never set.
  if (orientation.isValid() && orientation != fresh->property("orientation")) {
    tokens << QStringLiteral("orientation=") +
                  PropertyText(widget->metaObject()->property(
                                   widget->metaObject()->indexOfProperty("orientation")),
                               orientation);
    fresh->setProperty("orientation", orientation);
  }
  for (const char* name : kNames) {
    const int index = widget->metaObject()->indexOfProperty(name);
    // The list covers all kinds together; a label, for example, has no singleStep.
    if (index < 0) continue;
    const QMetaProperty property = widget->metaObject()->property(index);
    const QString value = PropertyText(property, widget->property(name));
    if (value == PropertyText(property, fresh->property(name))) continue;
    tokens << QString::fromLatin1(name) + QLatin1Char('=') + value;
  }
  // Tokens appear in alphabetical order whatever the order of kNames, and the table has to list
  // them that way.
  tokens.sort();
  return tokens.isEmpty() ? QStringLiteral("-") : tokens.join(QLatin1Char(' '));
}

// Qt names its own inner widgets "qt_..." or leaves them unnamed, except the tab bar's
// scroll buttons.
bool IsFormName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) &&
         name != QLatin1String("ScrollLeftButton") && name != QLatin1String("ScrollRightButton");
}

// Steps over the containers Qt puts in between: a tab page's direct parent is the tab widget's
// inner stack, named "qt_...", so the search goes on to the QTabWidget itself.
QString NamedParent(const QWidget* widget) {
  for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
    if (IsFormName(parent->objectName())) return parent->objectName();
  }
  return QStringLiteral("-");
}

// Both dimensions are written as soon as one differs: a maximum width of 120 alone gives
// "120x16777215".
QString SizeText(const QSize& size, const QSize& default_size) {
  if (size == default_size) return QStringLiteral("-");
  return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// What a spin box shows for its value once on screen (its line edit is filled only then).
template <class SpinBox>
QString SpinText(const SpinBox* spin, const QString& number) {
  // At its minimum a spin box shows the special text alone, without prefix or suffix. Otherwise 25
  // with the suffix " fps" gives "25 fps". The caller formats the number, since whole and decimal
  // boxes write it differently.
  if (spin->value() == spin->minimum() && !spin->specialValueText().isEmpty()) {
    return spin->specialValueText();
  }
  return spin->prefix() + number + spin->suffix();
}

// One table row for a widget, in the table's column order.
QStringList Describe(const QWidget* widget, const ResourcePictures& pictures) {
  QString text = QStringLiteral("-");
  QString range = QStringLiteral("-");
  QString value = QStringLiteral("-");
  QString check = QStringLiteral("-");
  QString icon = QStringLiteral("-");
  // The casts also accept derived classes, so a qCheckedSpinBox takes the QDoubleSpinBox branch
  // and a qScrubSlider the slider one. Kinds without a branch, such as QSplitter or QTextEdit,
  // keep "-" in these columns, so a text edit's contents are not compared.
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    text = Quoted(button->text());
    if (button->isCheckable()) check = button->isChecked() ? "checked" : "unchecked";
    if (!button->icon().isNull()) icon = pictures.Describe(button->icon());
  } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    text = Quoted(label->text());
    icon = pictures.NameOf(label->pixmap());
  } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
    text = Quoted(group->title());
    if (group->isCheckable()) check = group->isChecked() ? "checked" : "unchecked";
  } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    text = Quoted(edit->text());
  } else if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) {
    text = Quoted(SpinText(spin, QString::number(spin->value())));
    range = QStringLiteral("%1:%2").arg(spin->minimum()).arg(spin->maximum());
    value = QString::number(spin->value());
  } else if (const auto* dspin = qobject_cast<const QDoubleSpinBox*>(widget)) {
    // The text keeps the box's decimals while the value column drops trailing zeros: 0.5 with two
    // decimals is "0.50" here and 0.5 there.
    text = Quoted(SpinText(dspin, QString::number(dspin->value(), 'f', dspin->decimals())));
    range = Number(dspin->minimum()) + QLatin1Char(':') + Number(dspin->maximum());
    value = Number(dspin->value());
  } else if (const auto* slider = qobject_cast<const QAbstractSlider*>(widget)) {
    range = QStringLiteral("%1:%2").arg(slider->minimum()).arg(slider->maximum());
    value = QString::number(slider->value());
  } else if (const auto* progress = qobject_cast<const QProgressBar*>(widget)) {
    range = QStringLiteral("%1:%2").arg(progress->minimum()).arg(progress->maximum());
    value = QString::number(progress->value());
  } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    // For a combo box the value column holds the number of entries, not the current one.
    value = QString::number(combo->count());
  } else if (const auto* toolbox = qobject_cast<const QToolBox*>(widget)) {
    value = QString::number(toolbox->currentIndex());
  } else if (const auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
    value = QString::number(tabs->currentIndex());
  } else if (const auto* stack = qobject_cast<const QStackedWidget*>(widget)) {
    value = QString::number(stack->currentIndex());
  }
  // WA_ForceDisabled marks a widget disabled in its own right, so the children of a disabled group
  // still read "on". Likewise isHidden asks about the widget itself; isVisible would be false
  // throughout, because the window is never shown.
  return {widget->objectName(),
          QString::fromLatin1(widget->metaObject()->className()),
          NamedParent(widget),
          text,
          Quoted(widget->toolTip()),
          OnOff(!widget->testAttribute(Qt::WA_ForceDisabled)),
          widget->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"),
          range,
          value,
          check,
          SizeText(widget->minimumSize(), QSize(0, 0)),
          SizeText(widget->maximumSize(), QSize(kMaxSize, kMaxSize)),
          icon,
          Settings(widget)};
}

// Compares two row sets keyed by their first cell; every difference is one failure that
// shows both rows.
void CompareRows(const char* what, const Rows& expected, const Rows& actual) {
  // Names have to be unique among the actual rows, since a later row replaces an earlier one of
  // the same name. Row order does not count, except where the first cell is an index, as for pages
  // and tabs.
  std::map<QString, QStringList> by_name;
  for (const QStringList& row : actual) by_name[row.value(0)] = row;
  QSet<QString> seen;
  for (const QStringList& row : expected) {
    const QString name = row.value(0);
    seen.insert(name);
    const auto it = by_name.find(name);
    if (it == by_name.end()) {
      ADD_FAILURE() << what << ": missing " << name.toStdString();
      continue;
    }
    if (row != it->second) {
      ADD_FAILURE() << what
                    << " row differs\n  table: " << row.join(QStringLiteral(" | ")).toStdString()
                    << "\n  form:  " << it->second.join(QStringLiteral(" | ")).toStdString();
    }
  }
  // The second pass finds what the form has and the table lacks, so a new widget has to be entered
  // in the table as well.
  for (const auto& [name, row] : by_name) {
    if (!seen.contains(name)) {
      ADD_FAILURE() << what
                    << ": not in the table: " << row.join(QStringLiteral(" | ")).toStdString();
    }
  }
}

// Each test gets its own fixture and so a newly built form and a newly read table. The widgets
// belong to window_; form_ only points at them.
class MainWindowFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFormResources();
    form_.setupUi(&window_);
  }

  QMainWindow window_;
  Ui::KalvexMainWindow form_;
  ResourcePictures pictures_;
  std::map<QString, Rows> table_ = ReadTable();
};

TEST_F(MainWindowFormTest, WidgetTreeMatchesTheTable) {
  Rows actual;
  for (const QWidget* widget : window_.findChildren<QWidget*>()) {
    // The promoted widgets' insides are their own forms, not this one.
    const QWidget* parent = widget->parentWidget();
    // isAncestorOf also holds for the widget itself. Asking about the parent therefore skips even
    // the direct children of m_timeline and m_viewer, while those two keep their own rows.
    if (parent != nullptr &&
        (form_.m_timeline->isAncestorOf(parent) || form_.m_viewer->isAncestorOf(parent))) {
      continue;
    }
    if (IsFormName(widget->objectName())) actual.push_back(Describe(widget, pictures_));
  }
  // Without this, an absent section would report the form's widgets one by one as not in the
  // table.
  ASSERT_FALSE(table_["widgets"].empty());
  CompareRows("widget", table_["widgets"], actual);
}

TEST_F(MainWindowFormTest, WindowPagesTabsAndActions) {
  EXPECT_EQ(window_.objectName(), QStringLiteral("KalvexMainWindow"));
  EXPECT_EQ(window_.size(), QSize(984, 852));
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Kalvex"));
  EXPECT_EQ(window_.centralWidget(), form_.centralwidget);
  // This is the page setupUi leaves open; no code of the window's own runs in this test.
  EXPECT_EQ(form_.m_toolbox->currentIndex(), 3) << "the window's reset turns to page 0";

  Rows pages;
  // The index is the key, so two pages that change places show up as two differing rows.
  for (int i = 0; i < form_.m_toolbox->count(); ++i) {
    pages.push_back({QString::number(i), form_.m_toolbox->widget(i)->objectName(),
                     Quoted(form_.m_toolbox->itemText(i)),
                     pictures_.NameOf(form_.m_toolbox->itemIcon(i))});
  }
  CompareRows("page", table_["pages"], pages);

  Rows tabs;
  for (int i = 0; i < form_.m_info_tw->count(); ++i) {
    tabs.push_back({QString::number(i), form_.m_info_tw->widget(i)->objectName(),
                    Quoted(form_.m_info_tw->tabText(i))});
  }
  CompareRows("tab", table_["tabs"], tabs);

  // An action without a tool tip of its own shows its text: the table leaves it empty.
  Rows actions;
  // The search stays with the window's direct children, which leaves out actions that belong to
  // widgets further down.
  for (QAction* action : window_.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!IsFormName(action->objectName())) continue;
    const QString tip = action->toolTip() == action->text() && !action->text().isEmpty()
                            ? QString()
                            : action->toolTip();
    actions.push_back({action->objectName(), Quoted(action->text()), Quoted(tip),
                       pictures_.NameOf(action->icon())});
  }
  Rows expected_actions = table_["actions"];
  // The same folding on a copy of the table's rows: a row with "Status" as both text and tip is
  // compared with an empty tip. A tip set to the very text of its action thus counts as none.
  for (QStringList& row : expected_actions) {
    if (row.value(1) == row.value(2)) row[2] = Quoted(QString());
  }
  CompareRows("action", expected_actions, actions);
  // CompareRows merges rows of the same name; the count also notices a doubled action.
  EXPECT_EQ(actions.size(), 8u);
}

// Records the contexts each text is asked for in.
class ContextRecorder : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    (void)disambiguation;
    (void)n;
    contexts[QString::fromUtf8(source)].insert(QString::fromLatin1(context));
    // A null string means "not found", so Qt falls back to the source text and the form is built
    // as without a catalogue.
    return QString();
  }
  // A QTranslator with nothing loaded counts as empty, and installTranslator returns false for an
  // empty one, which would fail the assertion in the test below.
  bool isEmpty() const override { return false; }

  // Mutable because translate is const. A set for each text shows whether it was asked for in more
  // than one context.
  mutable std::map<QString, QSet<QString>> contexts;
};

// A translation catalogue finds the form's texts only under the form's own context name, and
// the texts reach it as UTF-8.
TEST(MainWindowFormTranslationTest, TextsAreTranslatedInTheFormContext) {
  ContextRecorder recorder;
  // Installed before the form is built, because setupUi asks for the texts while it runs.
  ASSERT_TRUE(QCoreApplication::installTranslator(&recorder));
  {
    QMainWindow window;
    Ui::KalvexMainWindow form;
    form.setupUi(&window);
  }
  QCoreApplication::removeTranslator(&recorder);
  const QSet<QString> form_context{QStringLiteral("KalvexMainWindow")};
  // The degree sign is the one text outside ASCII. Had it come in another encoding than UTF-8, it
  // would be recorded under a different key, and the lookup here would find an empty set. A text
  // that was never asked for fails in the same way.
  for (const char* text :
       {"Kalvex", "Load Sequence", "4. Tracking", "Status", "Rectangle Selection",
        "Switch between image and scene views", "0 (default)", " fps", "\u00b0"}) {
    EXPECT_EQ(recorder.contexts[QString::fromUtf8(text)], form_context) << text;
  }
}

}  // namespace
