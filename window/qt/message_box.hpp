#pragma once

#include <QMessageBox>
#include <memory>

#include "window/window_state.hpp"

namespace veltorin {

// The box of the window-state contract on a QMessageBox: CR LF shown as line breaks, plain
// text, the button set and default button, the warning icon or none, and the title (the
// program's title when the request gives none). Not yet shown.
[[nodiscard]] std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent,
                                                           const MessageBoxRequest& request);

// The button the user pressed in a box made by BuildMessageBox. A box closed without a button
// counts as its escape button: Cancel, No or OK, whichever the set has.
[[nodiscard]] Button PressedButton(const QMessageBox& box, Buttons buttons);

// Shows the box modally and returns the button pressed.
[[nodiscard]] Button ShowMessageBox(QWidget* parent, const MessageBoxRequest& request);

}  // namespace veltorin
