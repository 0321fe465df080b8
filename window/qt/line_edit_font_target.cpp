/*
 * Changes a text box's face or point size by editing a copy of its font and setting that back,
 * keeping the other attributes.
 */
#include "window/qt/line_edit_font_target.hpp"

#include <QFont>
#include <QString>
#include <stdexcept>

namespace veltorin {

QLineEdit& LineEditFontTarget::Edit() const {
  if (edit_.isNull()) throw std::runtime_error("The text box no longer exists.");
  return *edit_;
}

void LineEditFontTarget::SetName(const std::string& faceUtf8) {
  // Comes before the empty check, so a destroyed box throws even without a face name.
  QLineEdit& edit = Edit();
  if (faceUtf8.empty()) return;
  QFont font = edit.font();
  font.setFamilies({QString::fromStdString(faceUtf8)});
  edit.setFont(font);
}

void LineEditFontTarget::SetSize(int points) {
  QLineEdit& edit = Edit();
  // Throws before the font is touched, so 0 leaves the old size.
  if (points <= 0) throw std::invalid_argument("Invalid font size.");
  QFont font = edit.font();
  font.setPointSize(points);
  edit.setFont(font);
}

}  // namespace veltorin
