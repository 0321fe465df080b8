/*
 * Checks in two table-driven suites how charsets set by Apache's .htaccess files are found. The
 * first feeds file text to HtaccessCharsets and compares the directives it reports; the second
 * gives HtaccessPaths a folder and a top folder and compares the list of .htaccess paths. The
 * tests create no files. Each row's name becomes a test name, so it must be unique in its suite
 * and a valid GoogleTest name.
 */
#include "cli/htaccess.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace veltorin {
namespace {

using Found = std::tuple<std::size_t, std::string, std::string, std::vector<std::string>>;

// An empty `want` means that the text sets no charset. Line numbers count from 1.
struct HtaccessCase {
  const char* name;
  std::string text;
  std::vector<Found> want;  // line, directive, charset, extensions
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on a
// failure instead of the bytes of the struct.
void PrintTo(const HtaccessCase& row, std::ostream* os) {
  *os << row.name;
}

class HtaccessCharsetsTest : public testing::TestWithParam<HtaccessCase> {};

TEST_P(HtaccessCharsetsTest, FindsTheDirectivesThatSetACharset) {
  std::vector<Found> got;
  // The results are flattened to tuples, which compare with ==; comparing whole vectors makes a
  // missing, extra or reordered directive fail.
  for (const HtaccessCharset& c : HtaccessCharsets(GetParam().text))
    got.emplace_back(c.line, c.directive, c.charset, c.extensions);
  EXPECT_EQ(got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtaccessCharsetsTest,
    testing::Values(
        HtaccessCase{"AddDefaultCharset",
                     "AddDefaultCharset windows-1252\n",
                     {{1, "AddDefaultCharset windows-1252", "windows-1252", {}}}},
        HtaccessCase{"AddDefaultCharsetOnInAnyCaseMeansLatin1",
                     "  adddefaultcharset ON\r\n",
                     {{1, "adddefaultcharset ON", "ISO-8859-1", {}}}},
        HtaccessCase{"AddDefaultCharsetOffSetsNone", "AddDefaultCharset Off\n", {}},
        HtaccessCase{"AddCharsetForItsExtensions",
                     "AddCharset ISO-8859-2 .html HTM\n",
                     {{1, "AddCharset ISO-8859-2 .html HTM", "ISO-8859-2", {"html", "htm"}}}},
        HtaccessCase{"AddTypeWithAQuotedCharset",
                     "AddType 'text/html; Charset=\"KOI8-R\"' .html\n",
                     {{1, "AddType 'text/html; Charset=\"KOI8-R\"' .html", "KOI8-R", {"html"}}}},
        HtaccessCase{"AddTypeWithoutACharsetSetsNone", "AddType text/html .shtml\n", {}},
        HtaccessCase{"ForceTypeForEveryFile",
                     "<Files *>\n\tForceType \"text/html;charset=iso-8859-1\"\n</Files>\n",
                     {{2, "ForceType \"text/html;charset=iso-8859-1\"", "iso-8859-1", {}}}},
        HtaccessCase{
            "HeaderSettingTheContentType",
            "Header always set Content-Type \"text/html; charset=cp1251\"\n"
            "Header set X-Frame-Options \"charset=no\"\n",
            {{1, "Header always set Content-Type \"text/html; charset=cp1251\"", "cp1251", {}}}},
        HtaccessCase{"CommentsAndLookAlikes",
                     "# AddDefaultCharset ISO-8859-1\n  #AddCharset x .html\n"
                     "AddDefaultCharsetX latin1\nDefaultLanguage fr\n",
                     {}},
        // Apache joins a line ending in a backslash to the next, a comment's too.
        HtaccessCase{"ContinuedLines",
                     "# old: \\\nAddDefaultCharset ISO-8859-1\nAddCharset \\\n  UTF-8 \\\n .txt\n"
                     "AddDefaultCharset Off \\ \nAddDefaultCharset cp1252",
                     {{3, "AddCharset   UTF-8  .txt", "UTF-8", {"txt"}},
                      {7, "AddDefaultCharset cp1252", "cp1252", {}}}}),
    [](const testing::TestParamInfo<HtaccessCase>& info) { return std::string(info.param.name); });

struct PathsCase {
  const char* name;
  std::string folder;
  std::string top;
  std::vector<std::string> want;
};
void PrintTo(const PathsCase& row, std::ostream* os) {
  *os << row.name;
}

class HtaccessPathsTest : public testing::TestWithParam<PathsCase> {};

TEST_P(HtaccessPathsTest, ListsTheFolderAndItsParentsUpToTheTop) {
  EXPECT_EQ(HtaccessPaths(GetParam().folder, GetParam().top), GetParam().want);
}

// The list runs from the folder up to the top, nearest first; a folder that is not below the top
// gets its own file alone. The "." inside /srv/./site/a/ is dropped, but ".." stays: site/../x is
// not shortened to x.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtaccessPathsTest,
    testing::Values(
        PathsCase{"Below",
                  "site/a/b",
                  "site",
                  {"site/a/b/.htaccess", "site/a/.htaccess", "site/.htaccess"}},
        PathsCase{"TheTopItself", "site", "site", {"site/.htaccess"}},
        PathsCase{
            "TopWithATrailingSlash", "site/a", "site/", {"site/a/.htaccess", "site/.htaccess"}},
        PathsCase{"CurrentFolder", "./a", ".", {"./a/.htaccess", "./.htaccess"}},
        PathsCase{"Root", "/a", "/", {"/a/.htaccess", "/.htaccess"}},
        PathsCase{"SpeltWithDots",
                  "/srv/./site/a/",
                  "/srv/site",
                  {"/srv/site/a/.htaccess", "/srv/site/.htaccess"}},
        // A name that starts like the top's is no folder below it.
        PathsCase{"NotBelowASiblingNamedAlike", "site2/a", "site", {"site2/a/.htaccess"}},
        PathsCase{"NotBelowThroughDotDot", "site/../x", "site", {"site/../x/.htaccess"}},
        PathsCase{"NotBelowRelativeAgainstAbsolute", "site/a", "/site", {"site/a/.htaccess"}}),
    [](const testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltorin
