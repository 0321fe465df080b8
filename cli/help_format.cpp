/*
 * Lays out the help text of a CLI11 app for a given width. FormatHelp installs a formatter that
 * takes the strings CLI11 builds for options, usage, description and footer and passes them
 * through WrapLine, which does all the breaking. WrapLine counts columns rather than bytes and
 * ends whatever it returns with a new line, and the callers build on that when they put a name
 * column and a text column together.
 */
#include "cli/help_format.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <memory>

namespace veltorin {
namespace {

constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kLeastWidth = 40;
constexpr std::size_t kWidestNames = 30;

// Columns of UTF-8 text: its characters.
std::size_t Columns(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a character and aren't counted: a two-byte letter is one
  // column. Characters that a terminal draws two cells wide count as one too.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Each line of `text` wrapped to `width`, keeping its leading blanks on the lines it breaks into.
std::string WrapLines(std::string_view text, std::size_t width) {
  std::string out;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    // On a line of blanks only the search gives npos, so the line's size takes over. Half the
    // width is the limit, which leaves room for words after a deep indent.
    const std::size_t indent = std::min({line.find_first_not_of(' '), line.size(), width / 2});
    out += std::string(indent, ' ') + WrapLine(line.substr(indent), width, indent, indent);
  }
  return out;
}

class WrappingFormatter : public CLI::Formatter {
 public:
  explicit WrappingFormatter(std::size_t width) : width_(width) {
    // Three eighths of the width, up to 30: a width of 80 gives 30 columns for the names, a width
    // of 40 gives 15.
    column_width(std::min(kWidestNames, width * 3 / 8));
  }

  std::string make_option(const CLI::Option* option, bool positional) const override {
    const std::string names = make_option_name(option, positional) + make_option_opts(option);
    const std::string text = make_option_desc(option);
    const std::size_t column = get_column_width();
    if (text.empty()) return "  " + WrapLine(names, width_, column, 2);
    // The text beside the names where they leave room for it, else on the lines below.
    if (2 + Columns(names) + 1 <= column) {
      // With a column of 30, names of 27 columns still fit (2 + 27 + 1) and get one blank after
      // them; names of 28 put the text on the lines below.
      return "  " + names + std::string(column - 2 - Columns(names), ' ') +
             WrapLine(text, width_, column, column);
    }
    return "  " + WrapLine(names, width_, column, 2) + std::string(column, ' ') +
           WrapLine(text, width_, column, column);
  }

  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    // A flag with a --no- form: CLI11 writes the value that form gives ("{false}") beside it.
    std::string name = CLI::Formatter::make_option_name(option, positional);
    // The search goes on from `open`, because the erase has moved the rest of the name there.
    for (auto open = name.find('{'); open != std::string::npos; open = name.find('{', open)) {
      name.erase(open, name.find('}', open) - open + 1);
    }
    return name;
  }

  std::string make_description(const CLI::App* app) const override {
    return WrapLines(CLI::Formatter::make_description(app), width_);
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    return WrapLines(CLI::Formatter::make_usage(app, std::move(name)), width_);
  }

  std::string make_footer(const CLI::App* app) const override {
    return WrapLines(CLI::Formatter::make_footer(app), width_);
  }

 private:
  std::size_t width_;
};

}  // namespace

std::size_t HelpWidth(const char* columns) {
  if (columns == nullptr) return kDefaultWidth;
  const std::string_view text(columns);
  std::size_t width = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
  // The whole value must be a number: "120x" stops before its end and gives 80, as do an empty
  // value, 0 and one too large. "20" is a number and is raised to 40.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || width == 0) {
    return kDefaultWidth;
  }
  return std::max(width, kLeastWidth);
}

std::string WrapLine(std::string_view line, std::size_t width, std::size_t indent,
                     std::size_t startColumn) {
  std::string out;
  std::string current;
  std::size_t used = startColumn;
  bool empty = true;  // no word on the current line yet
  auto endLine = [&] {
    out += current + '\n';
    current.assign(indent, ' ');
    used = indent;
    empty = true;
  };
  while (!line.empty()) {
    std::string_view word = line.substr(0, line.find(' '));
    line.remove_prefix(std::min(line.size(), word.size() + 1));
    if (word.empty()) continue;
    if (!empty && used + 1 + Columns(word) > width) endLine();
    if (!empty) {
      current += ' ';
      ++used;
    }
    // A word wider than a whole line is cut where the line ends.
    while (used + Columns(word) > width && used < width) {
      std::size_t take = 0;
      for (std::size_t columns = 0; take < word.size(); ++take) {
        // Continuation bytes go with the character before them, so a cut never splits one.
        if ((word[take] & 0xC0) == 0x80) continue;
        if (columns == width - used) break;
        ++columns;
      }
      current.append(word.substr(0, take));
      word.remove_prefix(take);
      endLine();
    }
    if (word.empty()) continue;
    current.append(word);
    used += Columns(word);
    empty = false;
  }
  // A line without words still gives one new line, which keeps the blank lines between paragraphs.
  if (!empty || out.empty()) out += current + '\n';
  return out;
}

void FormatHelp(CLI::App& app, std::size_t width) {
  app.formatter(std::make_shared<WrappingFormatter>(width));
}

}  // namespace veltorin
