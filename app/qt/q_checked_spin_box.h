// qCheckedSpinBox: a number box whose typed number is taken whole or refused with a word,
// never cut to the range nor shortened by a dropped key.
//
// As the user types, the text stays what was typed: a number outside the range ("100" in a
// box up to 99.99, or "0") stays in the field instead of losing its last key. Either decimal
// sign is taken as the decimal sign (a box of this kind holds no thousands) and is shown as
// the box's locale writes it. When the typing is finished (Return, the focus leaving the
// box, the box being hidden, or commitTyped) a number in the range becomes the value
// (valueChanged) and one outside it is refused: typedOutOfRange, and the box shows its
// value again.
//
// Interface thread only.
#pragma once

#include <QDoubleSpinBox>
#include <QString>

class QFocusEvent;
class QHideEvent;
class QKeyEvent;

class qCheckedSpinBox : public QDoubleSpinBox {
  Q_OBJECT

 public:
  explicit qCheckedSpinBox(QWidget* parent = nullptr);

  // Finishes the typing as Return does (nothing typed: nothing happens). False when the
  // typed number was refused.
  bool commitTyped();
  // Whether the field holds typing that has not become the value yet.
  bool hasTyped() const;

  QValidator::State validate(QString& text, int& pos) const override;

 Q_SIGNALS:
  // The user changed the field's text; the typing is not finished yet.
  void edited();
  // The number typed (as the field showed it, without the suffix) lies outside the range;
  // the value stays.
  void typedOutOfRange(const QString& typed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The field's text without prefix and suffix, trimmed.
  QString typedText() const;
};
