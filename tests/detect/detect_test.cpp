#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"
#include "tests/detect/test_tables.hpp"

namespace veltorin::detect {
namespace {

using How = CharsetVerdict::How;
using test::CodePoints;
using test::LoadCatalog;
using test::Shipped;
using test::TryEncode;

// The catalog of tables written from their text ("CODE<TAB>VALUE" lines), by name.
CharsetCatalog CatalogOf(const std::vector<std::pair<std::string, std::string>>& tables) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) /
      ("veltorin-detect-" + std::to_string(getpid()) + "-" +
       testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : tables) std::ofstream(folder / name, std::ios::binary) << text;
  CharsetCatalog catalog = LoadCatalog(folder.string());
  std::filesystem::remove_all(folder);
  return catalog;
}

// UTF-8 text written in one of the catalog's tables.
std::string Encode(std::string_view utf8, const CharsetInfo& table) {
  std::optional<std::string> encoded = TryEncode(utf8, table);
  if (!encoded) ADD_FAILURE() << "not all of \"" << utf8 << "\" is in " << table.name;
  return encoded.value_or("");
}

// Takes the name of a table, not a label from a page: "CP1251" is found here, while "windows-1251"
// first has to go through TableForLabel. An unknown name is reported and gives an empty string, so
// the caller needs no null check.
std::string Encode(std::string_view utf8, std::string_view tableName) {
  const CharsetInfo* table = Shipped().Find(tableName);
  if (table == nullptr) {
    ADD_FAILURE() << "no table " << tableName;
    return {};
  }
  return Encode(utf8, *table);
}

// --- Labels -------------------------------------------------------------------------------

struct LabelCase {
  const char* name;
  const char* fileName;
  std::string page;
  const char* table;  // "" for no label
  bool late = false;  // a meta after the prescan's bytes
};

// Produces n + 9 bytes, since the comment marks and their two spaces are counted on top of n. The
// rows that place a label near the 1024-byte limit depend on this sum.
std::string Padding(size_t n) {
  return "<!-- " + std::string(n, 'x') + " -->";
}

class LabelForms : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelForms, MapToTable) {
  const LabelCase& c = GetParam();
  const DeclaredLabel found = FindDeclaredLabel(c.page, c.fileName);
  EXPECT_EQ(TableForLabel(c.late ? found.late : found.label), c.table) << c.page;
  EXPECT_EQ(found.label.empty() && !found.late.empty(), c.late) << c.page;
}

INSTANTIATE_TEST_SUITE_P(
    Detect, LabelForms,
    testing::Values(
        LabelCase{"upper_case", "a.html", R"(<META CHARSET="X-MAC-ROMAN">)", "MacRoman"},
        LabelCase{"latin1_means_cp1252", "a.html", "<meta charset=latin1>", "CP1252"},
        LabelCase{"us_ascii_means_cp1252", "a.html", "<meta charset=us-ascii>", "CP1252"},
        LabelCase{"iso_8859_1_means_cp1252", "a.html", "<meta charset=iso-8859-1>", "CP1252"},
        LabelCase{"iso_8859_9_means_cp1254", "a.html", "<meta charset=iso-8859-9>", "CP1254"},
        LabelCase{"tis_620_means_cp874", "a.html", "<meta charset=tis-620>", "CP874"},
        LabelCase{"dos_code_page", "a.html", "<meta charset=cp850>", "CP850"},
        // The prescan found the tag reading the bytes as ASCII: not UTF-16.
        LabelCase{"meta_utf16_means_utf8", "a.html", "<meta charset=utf-16le>", "UTF-8"},
        LabelCase{"meta_x_user_defined_means_cp1252", "a.html", "<meta charset=x-user-defined>",
                  "CP1252"},
        LabelCase{"unknown_label_skipped", "a.html",
                  "<meta charset=klingon><meta charset=windows-1253>", "CP1253"},
        LabelCase{"charset_beats_content_in_one_tag", "a.html",
                  "<meta http-equiv=Content-Type content='text/html; charset=koi8-r' "
                  "charset=windows-1251>",
                  "CP1251"},
        LabelCase{"inside_attribute_ignored", "a.html",
                  R"(<div title="<meta charset=koi8-r>">text</div>)", ""},
        LabelCase{"just_inside_1024_bytes", "a.html",
                  Padding(1024 - 10 - 24) + "<meta charset=koi8-u>", "KOI8-U"},
        // A meta the prescan misses, behind a long comment or script, is a late label: below any
        // label in the prescan's bytes.
        LabelCase{"after_1024_bytes_late", "a.html", Padding(1100) + "<meta charset=koi8-u>",
                  "KOI8-U", true},
        LabelCase{"behind_a_long_script_late", "a.html",
                  "<script>" + std::string(2000, ';') + "</script><meta charset=windows-1250>",
                  "CP1250", true},
        LabelCase{
            "across_1024_bytes_late", "a.html",
            Padding(1000) + "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>",
            "KOI8-R", true},
        LabelCase{"prescan_label_beats_late", "a.html",
                  "<meta charset=iso-8859-5>" + Padding(1100) + "<meta charset=koi8-u>",
                  "ISO-8859-5"},
        LabelCase{"prescan_label_without_table_beats_late", "a.html",
                  "<meta charset=gbk>" + Padding(1100) + "<meta charset=koi8-u>", ""},
        LabelCase{"php_header_beats_late", "a.php",
                  "<?php header('Content-Type: text/html; charset=windows-1256'); ?>" +
                      Padding(1100) + "<meta charset=koi8-u>",
                  "CP1256"},
        LabelCase{"after_64_kib_ignored", "a.html", Padding(70000) + "<meta charset=koi8-u>", ""},
        LabelCase{"late_in_text_file_ignored", "a.txt", Padding(1100) + "<meta charset=koi8-u>",
                  ""},
        // A name of no kind the engine knows is an HTML page's, but for a text file's.
        LabelCase{"template_read_as_html", "header.tpl", "<meta charset=koi8-r>", "KOI8-R"},
        LabelCase{"no_extension_read_as_html", "index", "<meta charset=koi8-r>", "KOI8-R"},
        LabelCase{"text_file_meta_ignored", "notes.TXT", "<meta charset=koi8-r>", ""},
        LabelCase{"xml_declaration", "a.xhtml",
                  R"(<?xml version="1.0" encoding="ISO-8859-15"?><html>)", "ISO-8859-15"},
        LabelCase{"xml_declaration_single_quotes", "a.xml",
                  "<?xml version='1.0' encoding = 'windows-1258' ?>", "CP1258"},
        LabelCase{"xml_declaration_beats_meta", "a.xhtml",
                  "<?xml version='1.0' encoding='iso-8859-2'?><meta charset=koi8-r>", "ISO-8859-2"},
        LabelCase{"css_charset", "site.css", "@charset \"koi8-u\";\nbody {}", "KOI8-U"},
        LabelCase{"php_header_beats_meta", "a.php",
                  "<?php header('Content-Type: text/html; charset=windows-1256'); ?>"
                  "<meta charset=iso-8859-5>",
                  "CP1256"},
        LabelCase{"php_code_ignored_in_html", "a.html",
                  "<?php header('Content-Type: text/html; charset=windows-1256'); ?>"
                  "<meta charset=iso-8859-5>",
                  "ISO-8859-5"},
        // A header names the charset that default_charset stands in for, wherever it is.
        LabelCase{"php_header_beats_default_charset", "a.php",
                  "<?php ini_set('default_charset', 'koi8-r');\n"
                  "header('Content-Type: text/html; charset=windows-1251');",
                  "CP1251"},
        // Browsers pass over a header's charset they do not know, on to the page's own.
        LabelCase{"php_unknown_header_charset_passed_over", "a.php",
                  "<?php header('Content-Type: text/html; charset=klingon'); ?>"
                  "<meta charset=iso-8859-5>",
                  "ISO-8859-5"},
        LabelCase{"php_header_after_64_kib_ignored", "a.php",
                  "<?php /*" + std::string(65536, ' ') +
                      "*/ header('Content-Type: text/html; charset=windows-1256'); ?>",
                  ""},
        LabelCase{"asp_code_page", "a.asp", "<%@ Language=VBScript CodePage=1251 %>", "CP1251"},
        LabelCase{"asp_code_page_without_a_name_skipped", "a.asp",
                  "<%@ CodePage=12000 %><% Session.CodePage = 28595 %>", "ISO-8859-5"},
        LabelCase{"asp_charset_beats_code_page", "a.asp",
                  R"(<%@ CodePage=1252 %><% Response.Charset = "koi8-r" %>)", "KOI8-R"},
        LabelCase{"no_label", "a.html", "<html><head><title>x</title></head>", ""},
        LabelCase{"cut_off_value", "a.html", "<meta charset=\"koi8-r", ""},
        LabelCase{"cut_off_comment", "a.html", "<!-- <meta charset=koi8-r>", ""},
        LabelCase{"cut_off_xml_declaration", "a.xml", "<?xml version=\"1.0\" encoding=\"koi8", ""}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

// --- Verdicts ------------------------------------------------------------------------------

struct VerdictCase {
  const char* name;
  std::string page;
  const char* charset;
  // The evidence that must have settled the verdict. A row can name the right charset and still
  // fail here, for example when a label was believed although the statistics should have overruled
  // it.
  How how;
};

class Verdicts : public testing::TestWithParam<VerdictCase> {};

// Each row expects a confident answer, so the confidence must reach kSureConfidence whatever the
// kind of evidence. Cases that end unsure therefore cannot be rows here and have tests of their
// own below.
TEST_P(Verdicts, FromEvidence) {
  const VerdictCase& c = GetParam();
  const CharsetVerdict verdict = DetectCharset(c.page, "page.html", Shipped());
  EXPECT_EQ(verdict.charset, c.charset);
  // Compared by name so that a failure prints a readable word instead of a bare number.
  EXPECT_EQ(HowName(verdict.how), HowName(c.how));
  EXPECT_GE(verdict.confidence, kSureConfidence);
  EXPECT_LE(verdict.confidence, 100);
}

const char* const kUkrainian =
    "Ця програма вільна: ви можете поширювати її та змінювати на умовах ліцензії. "
    "Ґанок біля їхнього будинку є цікавим місцем для зустрічей.";
const char* const kRussian =
    "Эта программа свободная: вы можете распространять и изменять её на условиях лицензии. "
    "Файл не найден, проверьте путь и повторите попытку.";
const char* const kFrench =
    "Le fichier a été supprimé. Voulez-vous le restaurer à partir de la corbeille ? "
    "Cette opération écrasera la version précédente du document.";
const char* const kGreek =
    "Το αρχείο διαγράφηκε. Θέλετε να το επαναφέρετε από τον κάδο ανακύκλωσης; Αυτή η ενέργεια θα "
    "αντικαταστήσει την προηγούμενη έκδοση του εγγράφου.";
// Its letters have the same bytes in CP1257 and ISO-8859-13 but different ones in ISO-8859-4, so
// the two Lithuanian rows check a choice between equals and a choice between unlike tables.
const char* const kLithuanian =
    "Įrašykite šį failą į diską, kai užduotis bus baigta. Ūkio ministerija patvirtino naują "
    "tvarką, o gyventojų prašymai bus nagrinėjami greičiau.";

// Romanian as the 8-bit tables write it (ş and ţ with a cedilla) and as written now (with a comma
// below), in quotes that only some tables have.
const char* const kRomanianWithCedilla =
    "„Fişierul a fost şters”, spune mesajul. Aşteptaţi până când încărcarea se termină şi "
    "încercaţi din nou. Această opţiune nu este disponibilă în versiunea curentă, însă puteţi "
    "să o activaţi din setări.";
const char* const kRomanianWithComma =
    "„Fișierul a fost șters”, spune mesajul. Așteptați până când încărcarea se termină și "
    "încercați din nou. Această opțiune nu este disponibilă în versiunea curentă, însă puteți "
    "să o activați din setări.";

// Its first 24 letters above ASCII are ones most Latin tables share (á é í ó ö ü ú); the
// letters that tell the tables apart (ő ű) come only after them.
const char* const kHungarianTellingLettersLate =
    "A fájl mentése sikeres volt. A régi változat a kukába került, és a másolat is elkészült. "
    "Kérjük, várjon egy kicsit, amíg a számítógép újraindul, és utána próbálja újra. "
    "A felhasználó őrzi a jelszót, de a kiszolgáló nem fogadja el. Győződjön meg arról, hogy a "
    "betűk és a számok helyesek, különben a belépés sikertelen lesz. Ütközés történt: egy másik "
    "folyamat már használja az erőforrást. Fűzze össze a két részt, és mentse el őket külön "
    "fájlba.";

// Welsh with one letter above ASCII (ŵ), which CP1252 reads as ð: the words tell.
const char* const kWelshOneLetter =
    "wedi uwchraddio, newydd eu sefydlu. Gwall wrth ysgrifennu at ffeil. Gweithred annilys. Yn "
    "cysylltu i. Mae gan yr APT hwn bŵerau buwch hudol. Wedi Sefydlu: Ffeil heb ei ganfod. "
    "Lawrlwytho archifau ffynhonell. Goramserodd y cysylltiad. Ni ellir darganfod enw'r cymar. "
    "Gwall darllen.";

// Welsh whose one ŵ CP1252 reads as ð, in a word (fŵleaidd) where the Icelandic ð scores better
// than the Welsh ŵ: the words, which no language of CP1252 suits, tell.
const char* const kWelshWordsOutweighALetter =
    "Pecynnau wedi torri. Methwyd agor ffeil. Wedi Gorffen. Problem wrth stwnshio ffeil. Llinell "
    "camffurfiol yn y rhestr ffynhonell (math). Goramserodd cysylltiad y soced data. Methodd y "
    "gorchymyn dadbacio. Gwall mewnol. Canfuwyd dim pecyn. Mae'r ffeil storfa pecyn yn fersiwn "
    "anghyflawn. Methodd rhai ffeiliau lawrlwytho. Methwyd cysylltu soced data, goramserodd y "
    "cyslltiad. Caeodd y gweinydd y cysylltiad. Pecynnau a argymhellir: Methwyd rhwymo soced. "
    "Lawrlwytho yn gyflawn ac yn y modd lawrlwytho'n unig. Gwall darllen. Ni ellir ysgrifennu i. "
    "Nid yw'r opsiwn llinell orchymyn yn fŵleaidd. Llygr protocol. Goramser cysylltu. Ni ellir "
    "canfod pecyn ffynhonell ar gyfer. Methwyd creu soced ond mae'n becyn rhithwir. Methwyd creu "
    "pibell cyfathrebu at isbroses. Nid yw'r gorchymyn diweddaru yn derbyn ymresymiadau. Tynnu "
    "pecynnau. Methwyd canfod enw'r soced.";

// The wrapping is pure ASCII, so the high bytes of a page come from its body only. The head is
// placed first so that a label in it lies well within the part of the page that is searched for
// labels.
std::string Page(std::string_view head, std::string body) {
  return "<html><head>" + std::string(head) + "<title>t</title></head><body><p>" + body +
         "</p></body></html>\n";
}

INSTANTIATE_TEST_SUITE_P(
    Detect, Verdicts,
    testing::Values(
        VerdictCase{"ascii", Page("", "Nothing above seven bits here."), "ASCII", How::Ascii},
        VerdictCase{"ascii_with_label", Page("<meta charset=koi8-r>", "Plain"), "ASCII",
                    How::Ascii},
        VerdictCase{"utf8", Page("", kFrench), "UTF-8", How::Utf8},
        VerdictCase{"utf8_beats_label", Page("<meta charset=windows-1251>", kRussian), "UTF-8",
                    How::Utf8},
        VerdictCase{"declared", Page("<meta charset=koi8-u>", Encode(kUkrainian, "KOI8-U")),
                    "KOI8-U", How::Declared},
        VerdictCase{"declared_equal_reading",
                    Page("<meta charset=iso-8859-15>", Encode(kFrench, "ISO-8859-15")),
                    "ISO-8859-15", How::Declared},
        // A meta behind a long script, which a browser's parser meets after its prescan.
        VerdictCase{"late_label",
                    Page("<script>" + std::string(1500, ';') + "</script><meta charset=koi8-u>",
                         Encode(kUkrainian, "KOI8-U")),
                    "KOI8-U", How::DeclaredLate},
        VerdictCase{"late_label_overruled",
                    Page("<script>" + std::string(1500, ';') + "</script><meta charset=koi8-r>",
                         Encode(kRussian, "CP1251")),
                    "CP1251", How::Statistics},
        VerdictCase{"wrong_label_overruled",
                    Page("<meta charset=koi8-r>", Encode(kRussian, "CP1251")), "CP1251",
                    How::Statistics},
        // A wrong label is judged on the whole text, not only on its first letters: its reading
        // is plainly not text only where the letters that tell the tables apart come (CP437 reads
        // ű as √).
        VerdictCase{"wrong_label_told_by_later_letters_cp437",
                    Page("<meta charset=cp437>", Encode(kHungarianTellingLettersLate, "CP852")),
                    "CP852", How::Statistics},
        // A wrong label whose reading is text (ő and ű read as õ and û, or as ơ and û) stands, as
        // it does in a browser: the letter models do not overrule a label.
        VerdictCase{
            "wrong_label_read_as_text_stands_iso_8859_15",
            Page("<meta charset=iso-8859-15>", Encode(kHungarianTellingLettersLate, "ISO-8859-2")),
            "ISO-8859-15", How::Declared},
        VerdictCase{
            "wrong_label_read_as_text_stands_cp1258",
            Page("<meta charset=windows-1258>", Encode(kHungarianTellingLettersLate, "CP1250")),
            "CP1258", How::Declared},
        // Each of these wrong labels reads its page as plainly not text: Greek as accented Latin
        // letters in a row, French as Cyrillic letters beside Latin ones.
        VerdictCase{"wrong_label_reads_greek_as_latin",
                    Page("<meta charset=windows-1252>", Encode(kGreek, "CP1253")), "CP1253",
                    How::Statistics},
        VerdictCase{"wrong_label_reads_french_as_cyrillic",
                    Page("<meta charset=windows-1251>", Encode(kFrench, "CP1252")), "CP1252",
                    How::Statistics},
        VerdictCase{"utf8_label_on_legacy_bytes",
                    Page("<meta charset=utf-8>", Encode(kRussian, "CP1251")), "CP1251",
                    How::Statistics},
        VerdictCase{"label_of_unknown_table_ignored",
                    Page("<meta charset=x-mac-cyrillic>", Encode(kRussian, "KOI8-R")), "KOI8-R",
                    How::Statistics},
        // Quotes at 0x93/0x94 rule out ISO-8859-15 whatever the label says.
        VerdictCase{
            "c1_byte_rules_out_iso",
            Page("<meta charset=iso-8859-15>", Encode(std::string("“") + kFrench + "”", "CP1252")),
            "CP1252", How::Statistics},
        // Signs standing apart are read as signs, not as letters of another script.
        VerdictCase{
            "signs_not_letters",
            Page("", Encode("Oven at 200 °C ± 5 °C for 20 min. Copyright © 2003 Acme.", "CP1252")),
            "CP1252", How::Statistics},
        VerdictCase{"statistics_koi8_u", Page("", Encode(kUkrainian, "KOI8-U")), "KOI8-U",
                    How::Statistics},
        // The letter models count ş and ș as one letter: Romanian scores as Romanian either way.
        VerdictCase{"statistics_romanian_with_cedilla_cp1250",
                    Page("", Encode(kRomanianWithCedilla, "CP1250")), "CP1250", How::Statistics},
        VerdictCase{"statistics_romanian_with_comma_iso_8859_16",
                    Page("", Encode(kRomanianWithComma, "ISO-8859-16")), "ISO-8859-16",
                    How::Statistics},
        VerdictCase{"statistics_koi8_r", Page("", Encode(kRussian, "KOI8-R")), "KOI8-R",
                    How::Statistics},
        VerdictCase{"statistics_cp866", Page("", Encode(kRussian, "CP866")), "CP866",
                    How::Statistics},
        VerdictCase{"statistics_cp1251", Page("", Encode(kUkrainian, "CP1251")), "CP1251",
                    How::Statistics},
        // One high byte, which tables that write other languages read as a letter of theirs (ā, ą):
        // the page's words tell.
        VerdictCase{"statistics_one_letter_told_by_the_words",
                    Page("", Encode("Benvenuti nella nostra città. Il programma non riesce a "
                                    "trovare il file richiesto: controllare il percorso indicato "
                                    "e riprovare tra qualche minuto.",
                                    "CP1252")),
                    "CP1252", How::Statistics},
        VerdictCase{"statistics_one_welsh_letter_told_by_the_words",
                    Page("", Encode(kWelshOneLetter, "ISO-8859-14")), "ISO-8859-14",
                    How::Statistics},
        VerdictCase{"statistics_welsh_words_outweigh_a_letter",
                    Page("", Encode(kWelshWordsOutweighALetter, "ISO-8859-14")), "ISO-8859-14",
                    How::Statistics},
        VerdictCase{"statistics_mac_roman", Page("", Encode(kFrench, "MacRoman")), "MacRoman",
                    How::Statistics},
        VerdictCase{"statistics_cp850", Page("", Encode(kFrench, "CP850")), "CP850",
                    How::Statistics},
        VerdictCase{"statistics_cp1257", Page("", Encode(kLithuanian, "CP1257")), "CP1257",
                    How::Statistics},
        VerdictCase{"statistics_iso_8859_4", Page("", Encode(kLithuanian, "ISO-8859-4")),
                    "ISO-8859-4", How::Statistics}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// Pages in languages the letter models know badly or not at all, or spelled as the models' text
// does not spell them (ş and ţ with a cedilla, where the translations have a comma below), each
// with its right label: a reading that is text keeps its label, however its language scores.
struct RightLabelCase {
  const char* name;
  const char* text;
  const char* table;
  const char* label;
};
void PrintTo(const RightLabelCase& c, std::ostream* os) {
  *os << c.name;
}

class RightLabels : public testing::TestWithParam<RightLabelCase> {};

TEST_P(RightLabels, StandWhereTheReadingIsText) {
  const RightLabelCase& c = GetParam();
  const std::string page =
      Page("<meta charset=\"" + std::string(c.label) + "\">", Encode(c.text, c.table));
  const CharsetVerdict verdict = DetectCharset(page, "page.html", Shipped());
  EXPECT_EQ(verdict.charset, c.table);
  EXPECT_EQ(HowName(verdict.how), "declared");
}

const char* const kRomanianCedilla =
    "Fişierul a fost şters. Aşteptaţi până când încărcarea se termină şi încercaţi din nou. "
    "Această opţiune nu este disponibilă în versiunea curentă, însă puteţi să o activaţi din "
    "setări. Ţara îşi păstrează tradiţiile, iar oraşele îşi schimbă înfăţişarea.";
const char* const kUpperSorbian =
    "Wšitcy čłowjekojo su wot naroda swobodni a su jenacy po dostojnosći a prawach. Woni su z "
    "rozumom a swědomjom wobdarjeni a maja mjez sobu w duchu bratrowstwa wobchadźeć. Dźensa je "
    "rjane wjedro, tohodla póńdźemy na wulět do hór.";
const char* const kKurmanji =
    "Hemû mirov azad û di weqar û mafan de wekhev tên dinyayê. Ew xwedî hiş û şuûr in û divê li "
    "hember hev bi zihniyeteke bratiyê bilivin. Pirtûka nû li ser maseyê ye, û zarok çîrokê "
    "dixwînin.";

INSTANTIATE_TEST_SUITE_P(
    Detect, RightLabels,
    testing::Values(
        RightLabelCase{"romanian_cedilla_cp1250", kRomanianCedilla, "CP1250", "windows-1250"},
        RightLabelCase{"romanian_cedilla_iso_8859_2", kRomanianCedilla, "ISO-8859-2", "iso-8859-2"},
        RightLabelCase{"romanian_cedilla_cp852", kRomanianCedilla, "CP852", "cp852"},
        RightLabelCase{"upper_sorbian_iso_8859_2", kUpperSorbian, "ISO-8859-2", "iso-8859-2"},
        RightLabelCase{"upper_sorbian_cp1250", kUpperSorbian, "CP1250", "windows-1250"},
        RightLabelCase{"kurmanji_cp1254", kKurmanji, "CP1254", "windows-1254"},
        RightLabelCase{"kurmanji_iso_8859_9", kKurmanji, "CP1254", "iso-8859-9"}),
    [](const testing::TestParamInfo<RightLabelCase>& info) {
      return std::string(info.param.name);
    });

TEST(Detect, ByteATableLacksRulesItOut) {
  // "Latin" reads the page far better, but has no 0xE8; only "Other" can have written it.
  const CharsetCatalog catalog =
      CatalogOf({{"Latin", "233\t&eacute;\n"}, {"Other", "232\t&#269;\n233\t&eacute;\n"}});
  const std::string page =
      Encode("Le fichier a été supprimé, le problème est réglé.", *Shipped().Find("ISO-8859-1"));
  const CharsetVerdict verdict = DetectCharset(page, "page.html", catalog);
  EXPECT_EQ(verdict.charset, "Other");
  EXPECT_EQ(verdict.how, How::Statistics);
}

TEST(Detect, UnsureWhenTheEvidenceIsThin) {
  // One high byte, read as a plausible letter by two tables.
  const CharsetCatalog catalog = CatalogOf({{"A", "233\t&eacute;\n"}, {"B", "233\t&egrave;\n"}});
  const CharsetVerdict verdict = DetectCharset("caf\xE9", "page.html", catalog);
  EXPECT_EQ(verdict.charset, "");
  EXPECT_EQ(verdict.how, How::Unsure);
  EXPECT_LT(verdict.confidence, kSureConfidence);
  EXPECT_TRUE(verdict.bestGuess == "A" || verdict.bestGuess == "B") << verdict.bestGuess;
}

// Pages whose few letters above ASCII another table reads as letters of another language, where
// the page's words are plainly the page's own language: the verdict is the page's table or unsure,
// never the other table. A Welsh page's one word with ŵ, which CP1252 reads as ð (Icelandic);
// a Basque page's one é, which CP850 reads as Ú.
struct ThinCase {
  const char* name;
  const char* text;
  const char* table;
};
void PrintTo(const ThinCase& c, std::ostream* os) {
  *os << c.name;
}

// A message a line.
const char* const kWelshOneWord = R"(Methwyd daeall y math pin
Caewyd y cysylltiad yn gynnar
Ni ellir cychwyn y cysylltiad
Methwyd rhwymo soced
Ni ellir darganfod yr enw lleol
Methwyd darllen pennawdau'r archif
Nid yw hyn yn archif DEB dilys, aelod ar goll
Caiff y pecynnau canlynol eu TYNNU:
Nid yw'r opsiwn llinell orchymyn yn fŵleaidd
Ni ellir datglymu'r CD-ROM. Efallai ei fod e'n cael ei ddefnyddio.
Mae gan y pecynnau canlynol ddibyniaethau heb eu bodloni:
Nid yw'r opsiwn llinell orchymyn yn fŵleaidd
gwallau uwchben y neges hwn sy'n bwysig. Trwsiwch nhw a rhedwch [S]efydlu eto.
Ni ellir cywiro pecynnau ar goll.)";
const char* const kBasqueOneLetter = R"(Erakutsi izen osoa erabiltzailearen menuan
pakete zaharreko fitxategiak ordezten...
-e, --no-escape ez erabili C ihesak irteeran (lehenetsia)
lerroa luzeegia da edo ez dago amaituta irakurtzen saiatzean
Thomson Mémo7 kartutxoa
Errorea fitxategia ixtean:
sarrera estandarra itxitzen)";

class ThinPages : public testing::TestWithParam<ThinCase> {};

TEST_P(ThinPages, AreTheirTableOrUnsure) {
  const ThinCase& c = GetParam();
  std::string body;
  for (std::string_view rest = c.text; !rest.empty();) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    body += "<p>" + std::string(rest.substr(0, end)) + "</p>\n";
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const CharsetVerdict verdict =
      DetectCharset(Page("", Encode(body, c.table)), "page.html", Shipped());
  if (verdict.how != How::Unsure) {
    EXPECT_EQ(verdict.charset, c.table) << HowName(verdict.how);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Detect, ThinPages,
    testing::Values(ThinCase{"welsh_w_circumflex", kWelshOneWord, "ISO-8859-14"},
                    ThinCase{"basque_one_e_acute", kBasqueOneLetter, "ISO-8859-1"}),
    [](const testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.name); });

TEST(Detect, NoTableFitsTheBytes) {
  const CharsetCatalog catalog = CatalogOf({{"A", "233\t&eacute;\n"}});
  const CharsetVerdict verdict = DetectCharset("caf\xE8", "page.html", catalog);
  EXPECT_EQ(verdict.charset, "");
  EXPECT_EQ(verdict.how, How::Unsure);
  EXPECT_EQ(verdict.bestGuess, "");
}

TEST(Detect, InvalidUtf8IsNotUtf8) {
  // A lead byte without its continuation, as in a CP1252 "Ã" before a space.
  const CharsetVerdict verdict =
      DetectCharset(Page("", Encode(kFrench, "CP1252") + " \xC3 "), "page.html", Shipped());
  // Only UTF-8 is excluded. Which table wins is left open, because the stray byte changes the
  // statistics and the choice is not the point here.
  EXPECT_NE(verdict.how, How::Utf8);
}

TEST(Detect, ArbitraryBytesGiveAWellFormedVerdict) {
  std::uint32_t seed = 14;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::string bytes(next() % 600, '\0');
    for (char& c : bytes) {
      const std::uint32_t r = next() >> 24;
      c = static_cast<char>(r % 3 == 0 ? r : "<meta charset=\"'>!-/? ab"[r % 24]);
    }
    const CharsetVerdict verdict = DetectCharset(bytes, round % 2 ? "x.php" : "x.asp", Shipped());
    EXPECT_GE(verdict.confidence, 0);
    EXPECT_LE(verdict.confidence, 100);
    if (verdict.how == How::Unsure) {
      EXPECT_EQ(verdict.charset, "");
    } else if (verdict.how == How::Declared || verdict.how == How::Statistics) {
      EXPECT_NE(Shipped().Find(verdict.charset), nullptr) << verdict.charset;
    }
  }
}

// --- Files that are not 8-bit text ---------------------------------------------------------

// UTF-16 or UTF-32 of UTF-8 text, with a byte order mark first when `mark`.
std::string Utf16(std::string_view utf8, bool bigEndian, bool mark) {
  std::u16string units = mark ? u"\uFEFF" : u"";
  for (const char32_t cp : CodePoints(utf8)) {
    if (cp < 0x10000) {
      units += static_cast<char16_t>(cp);
    } else {
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  std::string out;
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

std::string Utf32(std::string_view utf8, bool bigEndian, bool mark) {
  std::u32string text = mark ? U"\uFEFF" : U"";
  text += CodePoints(utf8);
  std::string out;
  for (const char32_t cp : text) {
    for (int k = 0; k < 4; ++k)
      out += static_cast<char>(cp >> (8 * (bigEndian ? 3 - k : k)) & 0xFF);
  }
  return out;
}

// `size` bytes of a fixed pseudo-random sequence, each from `from` to 255.
std::string RandomBytes(std::uint32_t seed, size_t size, int from = 0) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(from +
                          static_cast<int>((seed >> 24) % static_cast<unsigned>(256 - from)));
  }
  return out;
}

// Formats that start with a signature, their compressed data here without NUL or control bytes,
// so that only the signature tells.
std::string Gzip() {
  return std::string("\x1F\x8B\x08\x08\x5A\x3C\x21\x63\x02\x03", 10) + "page.html" + '\0' +
         RandomBytes(3, 2000, 0x20);
}
std::string Png() {
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x40\0\0\0\x40\x08\x02\0\0\0", 29) +
         RandomBytes(4, 4000, 0x20);
}
// A PDF whose objects are plain text but for the line of high bytes that marks it as binary.
std::string Pdf() {
  return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n<< /Length 2000 >>\n"
         "stream\n" +
         RandomBytes(5, 2000, 0x20) + "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// A UTF-8 page with one byte of CP1252 among its characters (here a right quote, 0x92).
std::string Utf8WithStrayByte(std::string_view head) {
  return Page(head, std::string(kFrench) +
                        " C\x92"
                        "est tout.");
}

struct NotTextCase {
  const char* name;
  std::string bytes;
  const char* how;
  const char* charset;
  size_t strayBytes = 0;
};
void PrintTo(const NotTextCase& c, std::ostream* os) {
  *os << c.name;
}

class NotText : public testing::TestWithParam<NotTextCase> {};

// None of these is written in a table: the verdict says what the file is, and names no table.
TEST_P(NotText, NamesNoTable) {
  const NotTextCase& c = GetParam();
  const CharsetVerdict verdict = DetectCharset(c.bytes, "page.html", Shipped());
  EXPECT_EQ(HowName(verdict.how), c.how);
  EXPECT_EQ(verdict.charset, c.charset);
  EXPECT_EQ(Shipped().Find(verdict.charset), nullptr) << verdict.charset;
  EXPECT_EQ(verdict.strayBytes, c.strayBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Detect, NotText,
    testing::Values(
        NotTextCase{"utf16le_with_mark", Utf16(Page("", kRussian), false, true), "utf-16",
                    "UTF-16LE"},
        NotTextCase{"utf16be_with_mark", Utf16(Page("", kFrench), true, true), "utf-16",
                    "UTF-16BE"},
        NotTextCase{"utf16le_without_mark", Utf16(Page("", kFrench), false, false), "utf-16",
                    "UTF-16LE"},
        NotTextCase{"utf16be_without_mark", Utf16(Page("", kUkrainian), true, false), "utf-16",
                    "UTF-16BE"},
        // No high byte at all, but not ASCII text either.
        NotTextCase{"utf16le_of_ascii_text", Utf16("Plain text.", false, false), "utf-16",
                    "UTF-16LE"},
        NotTextCase{"utf32le_with_mark", Utf32(Page("", kRussian), false, true), "utf-32",
                    "UTF-32LE"},
        NotTextCase{"utf32be_without_mark", Utf32(Page("", kFrench), true, false), "utf-32",
                    "UTF-32BE"},
        NotTextCase{"gzip", Gzip(), "binary", ""}, NotTextCase{"png", Png(), "binary", ""},
        NotTextCase{"pdf", Pdf(), "binary", ""},
        NotTextCase{"nul_bytes_only", std::string(1000, '\0'), "binary", ""},
        NotTextCase{"control_bytes_only", std::string(100, '\x01'), "binary", ""},
        NotTextCase{"page_with_a_nul", Page("", Encode(kFrench, "CP1252") + '\0'), "binary", ""},
        NotTextCase{"random_bytes_without_nul", RandomBytes(6, 5000, 1), "binary", ""},
        NotTextCase{"random_bytes_256", RandomBytes(7, 256), "binary", ""},
        NotTextCase{"random_bytes_4k", RandomBytes(8, 4096), "binary", ""},
        NotTextCase{"random_bytes_64k", RandomBytes(9, 65536), "binary", ""},
        NotTextCase{"random_bytes_1m", RandomBytes(10, 1 << 20), "binary", ""},
        NotTextCase{"utf8_with_a_stray_byte", Utf8WithStrayByte(""), "mixed", "UTF-8", 1},
        NotTextCase{"utf8_labelled_with_a_stray_byte",
                    Utf8WithStrayByte("<meta charset=\"utf-8\">"), "mixed", "UTF-8", 1}),
    [](const testing::TestParamInfo<NotTextCase>& info) { return std::string(info.param.name); });

// Random bytes of any seed are never taken for a table's text.
TEST(Detect, RandomBytesNeverGetATable) {
  for (std::uint32_t seed = 20; seed < 60; ++seed) {
    for (const size_t size : {128, 512, 3000, 20000}) {
      const CharsetVerdict verdict = DetectCharset(RandomBytes(seed, size), "a.html", Shipped());
      EXPECT_EQ(HowName(verdict.how), "binary") << "seed " << seed << ", " << size << " bytes";
    }
  }
}

// The first pass takes 64 bytes at a time, then 8, then one: the same bytes give the same verdict
// wherever the blocks' edges fall.
TEST(Detect, TheFirstPassCountsAlikeAtEveryOffset) {
  // Its stray bytes come first: a character missed would end the count early.
  const std::string mixed = "\xE9t\xE9 caf\xC3\xA9 na\xC3\xAFve";
  const std::string control =
      "ab\x01\x02\x03\x04\x05\x06\x07\x08"
      "cd";
  for (size_t shift = 0; shift < 140; ++shift) {
    const std::string padding(shift, 'x');
    const CharsetVerdict m = DetectCharset(padding + mixed + padding, "a.html", Shipped());
    EXPECT_EQ(HowName(m.how), "mixed") << shift;
    EXPECT_EQ(m.strayBytes, 2u) << shift;
    const std::string text = padding + control + std::string(200, 'y');
    EXPECT_EQ(HowName(DetectCharset(text, "a.html", Shipped()).how), "binary") << shift;
    const std::string utf16 = Utf16(std::string(shift, 'x') + "caf\xC3\xA9", shift % 2 == 1, false);
    EXPECT_EQ(DetectCharset(utf16, "a.html", Shipped()).charset,
              shift % 2 == 1 ? "UTF-16BE" : "UTF-16LE")
        << shift;
  }
}

// A UTF-8 file cut inside a character (as the head of a large file may be) is UTF-8.
TEST(Detect, Utf8CutInsideACharacterIsUtf8) {
  const std::string page = Page("", kRussian);
  for (const std::string_view character : {"\xD0\x96", "\xE2\x80\x94", "\xF0\x9F\x98\x80"}) {
    const std::string whole = page + std::string(character);
    for (size_t cut = 1; cut < character.size(); ++cut) {
      const CharsetVerdict verdict =
          DetectCharset(std::string_view(whole).substr(0, page.size() + cut), "a.html", Shipped());
      EXPECT_EQ(verdict.charset, "UTF-8") << character.size() << "-byte character, " << cut;
      EXPECT_EQ(HowName(verdict.how), "utf-8");
    }
  }
}

// Mixed takes at least as many UTF-8 characters as stray bytes: a CP1252 page holding a UTF-8
// pair by chance (Ã© is C3 A9) among its own letters stays a CP1252 page, and a page as much
// UTF-8 as 8-bit is mixed. Stray bytes are counted one by one (a lead byte and its
// continuation without the rest of the character are two).
TEST(Detect, MixedNeedsAsManyCharactersAsStrayBytes) {
  // (Ã and Ă, where ISO-8859-16 has it, are letters French never has: the verdict is not sure
  // which, but it is a CP1252 page.)
  const std::string cp1252 = Page("", Encode(kFrench, "CP1252") + " \xC3\xA9 ");
  const CharsetVerdict cp1252Verdict = DetectCharset(cp1252, "a.html", Shipped());
  EXPECT_NE(HowName(cp1252Verdict.how), "mixed");
  EXPECT_EQ(cp1252Verdict.bestGuess, "CP1252");

  // Three characters (é ï à) and four stray bytes (E2 80, E9, E9); one character more is mixed.
  const std::string threeCharacters =
      "<p>caf\xC3\xA9 na\xC3\xAFve \xC3\xA0 \xE2\x80 x \xE9t\xE9</p>";
  EXPECT_NE(HowName(DetectCharset(threeCharacters, "a.html", Shipped()).how), "mixed");
  const CharsetVerdict mixed =
      DetectCharset(threeCharacters + "<b>\xC3\xA8</b>", "a.html", Shipped());
  EXPECT_EQ(HowName(mixed.how), "mixed");
  EXPECT_EQ(mixed.strayBytes, 4u);
}

struct ValueCase {
  const char* name;
  const char* line;
  // True as soon as the table has a line for the byte, even if its text cannot be read as one
  // character. In that case codePoint is 0, so the two fields together tell "not in the table"
  // from "there, but of no known value".
  bool has;
  char32_t codePoint;
};

class TableValues : public testing::TestWithParam<ValueCase> {};

TEST_P(TableValues, DecodeToCodePoints) {
  const ValueCase& c = GetParam();
  const CharsetCatalog catalog = CatalogOf({{"T", c.line}});
  ASSERT_EQ(catalog.Charsets().size(), 1u);
  const CharsetInfo& info = catalog.Charsets()[0];
  EXPECT_EQ(info.has[233 - 128], c.has);
  EXPECT_EQ(static_cast<std::uint32_t>(info.codePoint[233 - 128]),
            static_cast<std::uint32_t>(c.codePoint));
}

INSTANTIATE_TEST_SUITE_P(
    Detect, TableValues,
    testing::Values(ValueCase{"named", "233\t&eacute;", true, 0xE9},
                    ValueCase{"decimal", "233\t&#1105;", true, 0x451},
                    ValueCase{"hex", "233\t&#x20AC;", true, 0x20AC},
                    ValueCase{"literal_utf8", "233\t\xC3\xA9", true, 0xE9},
                    ValueCase{"crlf_line_end", "233\t&eacute;\r\n", true, 0xE9},
                    ValueCase{"text_not_one_character", "233\t&eacute;x", true, 0},
                    ValueCase{"two_utf8_characters", "233\t\xC3\xA9\xC3\xA9", true, 0},
                    ValueCase{"utf8_cut_short", "233\t\xC3", true, 0},
                    ValueCase{"overlong_utf8", "233\t\xC1\xA9", true, 0},
                    ValueCase{"reference_without_digits", "233\t&#x;", true, 0},
                    ValueCase{"unknown_entity", "233\t&nosuch;", true, 0},
                    ValueCase{"no_tab", "233 &eacute;", false, 0},
                    ValueCase{"code_out_of_range", "105\t&eacute;", false, 0}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// --- Letter models -------------------------------------------------------------------------

// Letters with two spellings in use are one token, in either case.
TEST(LanguageModels, LettersWithTwoSpellingsAreOneToken) {
  for (const auto& [one, other] : {std::pair<char32_t, char32_t>{U'ș', U'ş'},
                                   {U'Ș', U'ş'},
                                   {U'Ş', U'ş'},
                                   {U'ț', U'ţ'},
                                   {U'Ț', U'ţ'},
                                   {U'ی', U'ي'},
                                   {U'ک', U'ك'}}) {
    EXPECT_EQ(TokenFor(one), TokenFor(other)) << static_cast<std::uint32_t>(one);
    EXPECT_NE(TokenId(TokenFor(one)), 0) << static_cast<std::uint32_t>(one);
  }
}

// A pair a model never saw scores by its back-off whatever its tokens, also a pair of two
// characters no language knows (token 0: box-drawing signs where a wrong table reads Cyrillic
// letters), which must not come out as a likely pair.
TEST(LanguageModels, UnseenPairsScoreByBackOff) {
  const std::uint16_t space = TokenId(U' ');
  // Token 0 is kept for characters no language knows. If the space had it too, the three pairs
  // below would be one and the same.
  ASSERT_NE(space, 0);
  for (const LanguageModel& model : LanguageModels()) {
    for (const auto& [a, b] :
         {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {0, space}, {space, 0}}) {
      // The expected score is built from the model's own arrays: the back-off of the second token
      // less the context weight of the first. Swapping a and b would go unnoticed for the pair 0,
      // 0 but not for the two with a space.
      EXPECT_FLOAT_EQ(static_cast<float>(model.LogNext(a, b)),
                      model.logBackoff[b] - model.logContext[a])
          << model.code << " " << a << " " << b;
    }
  }
}

// A table's bound for a pair of its units is at least the pair's value in each language the
// table writes (every language when it writes none), and so is the bound of the part of those
// languages it is in: a lower one would let a label stand that the text overrules. The parts,
// where a table has them, hold each of its languages once. Every unit the pair scan makes: a
// space, an ASCII letter, a high byte.
TEST(LanguageModels, TableBoundsAreAtLeastEachLanguagesValue) {
  const PreparedCatalog& prepared = Prepared(Shipped());
  const std::span<const LanguageModel> models = LanguageModels();
  const std::uint16_t space = TokenId(TokenFor(U' '));
  std::vector<size_t> units = {' '};
  for (size_t u = 0; u < 256; ++u) {
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80) units.push_back(u);
  }
  ASSERT_FALSE(prepared.tables.empty());
  size_t tablesWithParts = 0;
  for (const PreparedTable& table : prepared.tables) {
    const TableBounds& bounds = table.Bounds();
    bool none = true;
    for (const std::uint64_t word : table.languages) none = none && word == 0;
    std::vector<int> spoken;
    for (size_t m = 0; m < models.size(); ++m) {
      if (none || (table.languages[m / 64] >> (m % 64) & 1) != 0)
        spoken.push_back(static_cast<int>(m));
    }
    std::vector<int> inParts;
    for (const std::vector<int>& part : bounds.partLanguages)
      inParts.insert(inParts.end(), part.begin(), part.end());
    std::sort(inParts.begin(), inParts.end());
    if (!bounds.partLanguages.empty()) {
      ++tablesWithParts;
      ASSERT_EQ(inParts, spoken);
    }
    for (const int m : spoken) {
      // The whole bound, and the bound of the language's part if the table has parts.
      // (A pair's parts are side by side: cell c of part k at parts * c + k.)
      std::vector<std::pair<const std::int8_t*, size_t>> squares = {{bounds.whole.data(), 1}};
      const size_t parts = bounds.partLanguages.size();
      for (size_t k = 0; k < parts; ++k) {
        const std::vector<int>& part = bounds.partLanguages[k];
        if (std::find(part.begin(), part.end(), m) != part.end())
          squares.emplace_back(bounds.parts.data() + k, parts);
      }
      const LanguageModel& model = models[static_cast<size_t>(m)];
      for (const size_t a : units) {
        for (const size_t b : units) {
          const std::uint32_t ua = table.units[a], ub = table.units[b];
          const auto ta = static_cast<std::uint16_t>(ua >> kUnitTokenShift);
          const auto tb = static_cast<std::uint16_t>(ub >> kUnitTokenShift);
          const double value =
              WithSignAllowance(model.LogNext(ta, tb), ta, tb, SignsOf(ua, ub), space);
          for (const auto& [cells, stride] : squares) {
            const double bound = cells[stride * bounds.Cell(static_cast<std::uint32_t>(a),
                                                            static_cast<std::uint32_t>(b))] /
                                 kBoundScale;
            if (bound < value) {
              ADD_FAILURE() << model.code << ": units " << a << ", " << b << " bound " << bound
                            << " below " << value;
              return;
            }
          }
        }
      }
    }
  }
  // The shipped Western tables write many languages each.
  EXPECT_GT(tablesWithParts, 0u);
}

}  // namespace
}  // namespace veltorin::detect
