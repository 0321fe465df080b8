#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/conversion.hpp"

namespace veltorin {

// The answer to a byte the table lacks.
enum class UnknownByteAnswer { Ask, Convert, Skip };

// Answers the question about a byte the table lacks by the chosen rule; with Ask, puts it to
// the user on the terminal: the question on `err`, one line read from `in`. "y" or "yes" in any
// case is Yes; anything else, an empty line or the end of the input included, is No, the
// question's default.
class TerminalPrompter : public Prompter {
 public:
  TerminalPrompter(UnknownByteAnswer answer, std::istream& in, std::ostream& out, std::ostream& err)
      : answer_(answer), in_(in), out_(out), err_(err) {}
  [[nodiscard]] bool ConvertAnyway(const UnknownByte& question) override;

 private:
  [[nodiscard]] bool AskYes(const std::string& question);

  UnknownByteAnswer answer_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  std::mutex mutex_;  // one question on the terminal at a time
};

}  // namespace veltorin
