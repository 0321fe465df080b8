/*
 * Turns charset verdicts into a table for the converter and into results for the report.
 * VerdictChooser keeps the verdict it judged, and DetectedResult builds on VerdictResult, changing
 * what differs for detection.
 */
#include "cli/detect_step.hpp"

namespace veltorin {

const EntityTable* VerdictChooser::Choose(std::string_view head) {
  verdict_ = charsets_.Judge(head, path_);
  // Set before the early return, so verdict() also explains a file that got no table.
  judged_ = true;
  if (!detect::NamesTable(verdict_.how)) return nullptr;
  return charsets_.Table(verdict_.charset);
}

FileResult VerdictResult(const std::string& path, const detect::CharsetVerdict& verdict,
                         std::uint64_t bytesIn) {
  using How = detect::CharsetVerdict::How;
  // Skipped is the starting point; only ASCII and UTF-8 change it here, with equal byte counts in
  // and out.
  FileResult result(FileVerdict::Skipped, path);
  result.bytesIn = bytesIn;
  result.charset = verdict.charset;
  result.how = verdict.how;
  result.confidence = verdict.confidence;
  result.bestGuess = verdict.bestGuess;
  if (verdict.how == How::Ascii || verdict.how == How::Utf8) {
    result.verdict = FileVerdict::Unchanged;
    result.bytesOut = bytesIn;
    result.utf8 = verdict.how == How::Utf8;
  } else {
    result.detail = SkipReason(verdict);
  }
  return result;
}

FileResult DetectFile(const AutoCharsets& charsets, FileSystem& fs, const Place& place,
                      const std::string& path) {
  std::uint64_t bytesIn = 0;
  const detect::CharsetVerdict verdict = charsets.Detect(fs, place, path, bytesIn);
  return DetectedResult(path, verdict, bytesIn);
}

FileResult DetectedResult(const std::string& path, const detect::CharsetVerdict& verdict,
                          std::uint64_t bytesIn) {
  FileResult result = VerdictResult(path, verdict, bytesIn);
  result.detected = true;
  result.detail = DetectedText(verdict);
  // VerdictResult left these as Skipped with a skip reason; both are replaced here.
  if (detect::NamesTable(verdict.how)) result.verdict = FileVerdict::Unchanged;
  return result;
}

}  // namespace veltorin
