/*
 * Loads the window's one charset table and answers its boxes without a user, keeping
 * unknown-character questions out of lastResult so that it holds the other boxes' outcome.
 */
#include "bench_window.hpp"

#include "engine/charset.hpp"

namespace veltorin::bench {

bool BenchWindow::Load() {
  if (f_LoadCharset(*this) != kTrue) return false;
  loadedCharset_ = charsets_.front();
  return true;
}

Button BenchWindow::MessageBox(const MessageBoxRequest& request) {
  lastText_ = request.text;
  if (request.id == MessageId::UnknownCharacter) {
    ++questions_;
    return Button::Yes;
  }
  lastResult_ = request.id;
  return request.buttons == Buttons::Ok ? Button::Ok : Button::Yes;
}

}  // namespace veltorin::bench
