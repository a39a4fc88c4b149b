#include "app/qt/q_checked_spin_box.h"

#include <QFocusEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

// Digits a typed number may have before its decimal sign while it is outside the range: as
// many as a user types by mistake, not a line of them.
constexpr int kMaxWholeDigits = 6;

}  // namespace

qCheckedSpinBox::qCheckedSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
  connect(lineEdit(), &QLineEdit::textEdited, this, &qCheckedSpinBox::edited);
}

QString qCheckedSpinBox::typedText() const {
  QString text = lineEdit()->displayText();
  if (!prefix().isEmpty() && text.startsWith(prefix())) text.remove(0, prefix().size());
  if (!suffix().isEmpty() && text.endsWith(suffix())) text.chop(suffix().size());
  return text.trimmed();
}

bool qCheckedSpinBox::hasTyped() const {
  return typedText() != textFromValue(value());
}

QValidator::State qCheckedSpinBox::validate(QString& text, int& pos) const {
  // The other language's decimal sign is this box's decimal sign: the field shows it as the
  // box writes it, and the base class never reads it as a group separator.
  const QString sign = locale().decimalPoint();
  const QString other = sign == QStringLiteral(".") ? QStringLiteral(",") : QStringLiteral(".");
  const int number_end = suffix().isEmpty() || !text.endsWith(suffix())
                             ? int(text.size())
                             : int(text.size() - suffix().size());
  for (int i = int(prefix().size()); i < number_end; ++i) {
    if (text.mid(i, other.size()) == other) text.replace(i, other.size(), sign);
  }
  const QValidator::State state = QDoubleSpinBox::validate(text, pos);
  if (state != QValidator::Invalid) return state;
  // A number the range refuses stays as typed, to be refused whole when the typing ends.
  QString number = text;
  if (!prefix().isEmpty() && number.startsWith(prefix())) number.remove(0, prefix().size());
  if (!suffix().isEmpty() && number.endsWith(suffix())) number.chop(suffix().size());
  const QRegularExpression plain(QStringLiteral("^\\s*[-+]?\\d{0,%1}(%2\\d{0,%3})?\\s*$")
                                     .arg(kMaxWholeDigits)
                                     .arg(QRegularExpression::escape(sign))
                                     .arg(decimals()));
  return plain.match(number).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

bool qCheckedSpinBox::commitTyped() {
  if (!hasTyped()) return true;
  const QString typed = typedText();
  bool number = false;
  const double typed_value = locale().toDouble(typed, &number);
  if (number && (typed_value < minimum() || typed_value > maximum())) {
    // The field shows the value again before anyone is told: a box raised now takes the
    // focus, and the refused text must not be finished a second time.
    lineEdit()->setText(prefix() + textFromValue(value()) + suffix());
    Q_EMIT typedOutOfRange(typed);
    return false;
  }
  // A number in the range becomes the value; a field without a number shows the value again.
  interpretText();
  return true;
}

void qCheckedSpinBox::keyPressEvent(QKeyEvent* event) {
  if (event != nullptr && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !commitTyped()) {
    event->accept();
    return;
  }
  QDoubleSpinBox::keyPressEvent(event);
}

void qCheckedSpinBox::focusOutEvent(QFocusEvent* event) {
  // The box's own context menu takes the focus only for a moment: the typing goes on.
  if (event != nullptr && event->reason() == Qt::PopupFocusReason && hasTyped()) {
    QWidget::focusOutEvent(event);
    return;
  }
  commitTyped();
  QDoubleSpinBox::focusOutEvent(event);
}

void qCheckedSpinBox::hideEvent(QHideEvent* event) {
  // Hidden with the focus (its page put away), the box keeps the focus, and the base class
  // would take the typing as it hides: a number the range refuses put back without a word.
  // (The window minimised is no end of the typing.)
  if (event == nullptr || !event->spontaneous()) commitTyped();
  QDoubleSpinBox::hideEvent(event);
}
