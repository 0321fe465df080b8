/*
 * Binds the command line to an Options object through CLI11 and settles two choices that depend on
 * more than the text of one option. DefineOptions only registers the options; the fields change
 * when the app parses its arguments, so both objects must live until then. A field whose option is
 * not given keeps its initial value, and an empty unknown or zero jobs then means that the user
 * chose nothing. After the parse, ChosenAnswer resolves the first, and its result goes into
 * ChosenJobs, so they are called in that order.
 */
#include "cli/options.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

#include "cli/help_format.hpp"
#include "cli/usable_processors.hpp"

#ifndef VELTORIN_VERSION
// Used where the build defines no version. A definition from the build must also be a string,
// since it is appended to a std::string.
#define VELTORIN_VERSION "unknown"
#endif

namespace veltorin {

// CLI11 keeps references to the fields of options, and the shard callback captures options itself,
// so the object must neither move nor be destroyed before the parse. Values are checked one option
// at a time; combinations such as --fix-mixed with -c auto are not tested here.
void DefineOptions(CLI::App& app, Options& options) {
  // getenv gives null where COLUMNS is not set, so HelpWidth has to take a null pointer.
  FormatHelp(app, HelpWidth(std::getenv("COLUMNS")));
  app.set_version_flag("--version", std::string(kProgramName) + " " + VELTORIN_VERSION);
  // capture_default_str copies the field's value into the help at this moment, so a default must
  // be in options before this call. A later change to the field would not show in --help.
  app.add_option("-c,--charset", options.charset,
                 "The table to use: the name of a file directly inside the charset folder, in "
                 "any letter case, or a label browsers know (latin1, windows-1251); or auto for "
                 "a table for each file from its label and its letters (a file whose table is "
                 "not clear, or that is not 8-bit text, is skipped; ASCII and UTF-8 files are "
                 "left unchanged)")
      ->type_name("NAME")
      ->capture_default_str();
  // The form described here is the line PlainWriter prints in report.cpp; change both together.
  app.add_flag(
      "--detect", options.detect,
      "Convert nothing; print each file's table and how it was found: "
      "detected: PATH: NAME (declared | statistics N% | utf-8 | ascii | unsure N% | utf-16 | "
      "utf-32 | binary | mixed, N stray bytes)");
  app.add_option("--charset-dir", options.charsetDir,
                 "The folder of tables (default: charset beside the program, else the user's, else "
                 "the installed one)")
      ->type_name("FOLDER");
  app.add_flag("--list-charsets", options.listCharsets, "Print the charset names and exit");
  app.add_option("-e,--extensions", options.extensions,
                 "Comma-separated extensions of the files to convert in a folder")
      ->type_name("LIST")
      ->capture_default_str();
  // The name after the exclamation mark sets the same field to false. With neither flag the field
  // is not written, so the default comes from Options and the help text must agree with it.
  app.add_flag("--subfolders,!--no-subfolders", options.subfolders,
               "Walk sub-folders (default: on)");
  app.add_flag("--backup,!--no-backup", options.backup,
               "Keep the unconverted file as FILE.BAK (default: on)");
  // No default is captured here because the field starts empty, which ChosenAnswer reads as a
  // choice by terminal. The check refuses any other word, so a misspelt answer ends the parse
  // instead of falling through to that choice.
  app.add_option("-u,--unknown", options.unknown,
                 "Answer to a byte the table lacks: ask, convert (as &#xHH;) or skip the file "
                 "(default: ask when the input is a terminal, else skip)")
      ->check(CLI::IsMember({"ask", "convert", "skip"}));
  app.add_flag("-n,--dry-run", options.dryRun,
               "Report what would happen; create, write, rename and remove nothing");
  // The processor count is worked out while the options are defined, on each run, because it is
  // part of the help text.
  app.add_option("-j,--jobs", options.jobs,
                 "Convert up to N files at once in a folder run (default: the processors the "
                 "process may use, within its CPU quota: " +
                     std::to_string(UsableProcessors()) + " here; 1 with --unknown ask)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) {
            // Refuses an explicit zero, since zero in jobs stands for an option not given. Text of
            // zeros only, such as 0 or 000, has no other character to find and is refused; 10
            // passes because of its 1. Text that is no number passes here and is left to the
            // conversion to unsigned.
            return value.find_first_not_of('0') == std::string::npos
                       ? std::string("must be 1 or more")
                       : std::string();
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "Print only skipped and failed files and the summary");
  app.add_flag("--skip-utf8,!--no-skip-utf8", options.skipUtf8,
               "Leave files that are already UTF-8 text as they are, reported unchanged, or "
               "convert them with the table as 8-bit text, as the window does (default: leave "
               "them)");
  // Only the name is stored here; opening and reading the list comes after the parse.
  app.add_option("--files-from", options.filesFrom,
                 "Also convert the files and folders listed in FILE (- for standard input), one "
                 "a line, after any PATH, in list order; empty lines are ignored")
      ->type_name("FILE");
  app.add_flag("-0,--null", options.nullSeparated,
               "Names in the --files-from list end with NUL, not a new line (find -print0)");
  // The callback runs only after the check below has accepted the text, so the text is parsed
  // twice: once to validate it, once to store the shard. Without the option the shard stays empty.
  app.add_option_function<std::string>(
         "--shard", [&options](const std::string& text) { options.shard = ParseShard(text); },
         "Handle only shard K of N (1 <= K <= N): the files whose key has an FNV-1a 64-bit "
         "hash that is K-1 modulo N; the key is a file's path below the folder given, or the "
         "name of a file given or listed, without a leading ./, repeated / or a trailing /")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // For CLI11 an empty string means the value is accepted, and any other string is the
            // error shown to the user.
            return ParseShard(text) ? std::string() : std::string("must be K/N with 1 <= K <= N");
          },
          ""));
  app.add_flag("--json", options.json,
               "Print the report as JSON Lines: one object a file, a summary object last");
  // Fills progressFlag alone. A bool cannot tell --no-progress from no flag at all, so the caller
  // has to see whether the flag was given before it relies on this value; the optional progress
  // field has room for that third state.
  app.add_flag(
      "--progress,!--no-progress", options.progressFlag,
      "Show a status line on standard error (default: when it is a terminal and no question "
      "is asked there)");
  app.add_flag("--restore", options.restore,
               "Undo a conversion: put FILE.BAK back in FILE's place where FILE is exactly its "
               "conversion with the chosen charset");
  app.add_option("--markup", options.markup,
                 "Where a byte stands in a page: html finds scripts and styles, whose bytes "
                 "become JavaScript and CSS escapes; none gives every byte its table text")
      ->check(CLI::IsMember({"html", "none"}))
      ->capture_default_str();
  app.add_option("--to", options.to,
                 "The form of the converted text: entities (the table's text), or utf-8 (its "
                 "references decoded, written as UTF-8, the page's charset label rewritten or "
                 "added; files already UTF-8 are left as they are)")
      ->check(CLI::IsMember({"entities", "utf-8"}))
      ->capture_default_str();
  app.add_flag("--fix-mixed", options.fixMixed,
               "With --to utf-8: a file that is UTF-8 but for stray 8-bit bytes keeps its UTF-8 "
               "and has the stray bytes converted by the table (not with -c auto)");
#ifdef VELTORIN_BENCH_OPTIONS
  // For the benchmark that shows what keeping workers to different folders gains: only in a
  // build for benchmarks, never in --help.
  app.add_flag("--folder-affinity,!--no-folder-affinity", options.folderAffinity)->group("");
#endif
  // A name without dashes makes this a positional argument, and the vector gathers all of them. It
  // is not marked as required, so a run with --list-charsets or --files-from parses without a
  // PATH. The empty type name keeps a type label out of the help.
  app.add_option("PATH", options.paths,
                 "Files and folders to convert; - alone converts standard input to standard "
                 "output")
      ->type_name("");
  // The program name is spelled out in these examples rather than taken from kProgramName, so a
  // rename has to touch both. The signal statuses are 128 plus the signal number: SIGHUP 1 gives
  // 129, SIGINT 2 gives 130, SIGTERM 15 gives 143.
  app.footer(
      "A name that holds anything but printable characters (a control character such as a "
      "new line or TAB, a byte that is not UTF-8), or that starts with \", is printed in double "
      "quotes with C-style escapes, as GNU ls and git do: \"e\\nx.html\" for a name with a "
      "new line, \\\" and \\\\ inside, \\ooo (octal) for other bytes. Other names are printed "
      "as they are.\n\n"
      "Exit status: 0 when every file was converted or unchanged, 1 when one was skipped or "
      "failed, 2 when the run could not start; 129, 130 or 143 when SIGHUP, SIGINT or SIGTERM "
      "stopped it.\n\n"
      "Examples:\n"
      "  How each page is written, converting nothing:\n"
      "    veltorin-convert --detect site\n"
      "  What a conversion with CP1252 would do, changing nothing:\n"
      "    veltorin-convert -n -c CP1252 site\n"
      "  Convert, each page kept as PAGE.BAK:\n"
      "    veltorin-convert -c CP1252 site\n"
      "  Put the pages back from their .BAK files:\n"
      "    veltorin-convert --restore -c CP1252 site\n"
      "  The charset names there are:\n"
      "    veltorin-convert --list-charsets");
}

UnknownByteAnswer ChosenAnswer(const std::string& option, bool inIsTerminal) {
  if (option == "ask") return UnknownByteAnswer::Ask;
  if (option == "convert") return UnknownByteAnswer::Convert;
  if (option == "skip") return UnknownByteAnswer::Skip;
  // Reached with an empty option. Where no one can type an answer the file is skipped, so an
  // unattended run does not wait for input.
  return inIsTerminal ? UnknownByteAnswer::Ask : UnknownByteAnswer::Skip;
}

unsigned ChosenJobs(unsigned option, UnknownByteAnswer answer) {
  // This test comes before the option, so asking wins over -j: 8 jobs with Ask give 1, while 8
  // with Skip give 8 and 0 with Skip give the usable processors.
  if (answer == UnknownByteAnswer::Ask) return 1;
  if (option > 0) return option;
  return UsableProcessors();
}

}  // namespace veltorin
