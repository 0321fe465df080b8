#pragma once

#include <QLineEdit>
#include <QPointer>
#include <cstdint>
#include <string>

#include "window/locale_font.hpp"

namespace veltorin {

// The locale font stores on a QLineEdit. Qt fonts have no character set, so the charset is only
// remembered; an empty face name keeps the face the text box has.
class LineEditFontTarget : public FontTarget {
 public:
  explicit LineEditFontTarget(QLineEdit* edit) : edit_(edit) {}

  void SetCharset(std::int16_t charset) override { charset_ = charset; }
  void SetName(const std::string& faceUtf8) override;
  void SetSize(int points) override;

  [[nodiscard]] std::int16_t Charset() const { return charset_; }

 private:
  QLineEdit& Edit() const;

  QPointer<QLineEdit> edit_;
  std::int16_t charset_ = 1;  // the default character set
};

}  // namespace veltorin
