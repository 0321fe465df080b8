#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltorin {

// A directive of an Apache .htaccess file that makes the server send a charset with the pages:
// once they are converted to UTF-8 it would still send the old one.
struct HtaccessCharset {
  std::size_t line = 0;   // the line the directive starts on, from 1
  std::string directive;  // as written, its continued lines joined
  std::string charset;    // the charset it sends ("ISO-8859-1" for AddDefaultCharset On)
  // AddCharset, AddType: the extensions it is for (lower case, no dot); empty: every file.
  std::vector<std::string> extensions;
};

// The directives of an .htaccess text that set a charset: AddDefaultCharset (not Off),
// AddCharset, a charset in the media type of ForceType or AddType, and Header setting a
// Content-Type with a charset. Names in any case; comment lines (a '#' first) and lines continued
// by a '\' at their end are read as Apache reads them, a continued comment staying a comment.
// Whether a directive sits in a section (<Files>, <IfModule>) is not looked at.
[[nodiscard]] std::vector<HtaccessCharset> HtaccessCharsets(std::string_view text);

// The .htaccess files that apply to a folder of a run, nearest first: the folder's own and each
// of its parents' up to and including `top`, the folder of the PATH argument it was reached from
// (the PATH itself, or a file's folder), spelt from `top` as given. Path arithmetic only, by
// components ("." and empty ones aside); a folder not below `top` has only its own.
[[nodiscard]] std::vector<std::string> HtaccessPaths(const std::string& folder,
                                                     const std::string& top);

}  // namespace veltorin
