#include "window/locale_font.hpp"

#include <cstdlib>
#include <exception>
#include <string_view>

#include "engine/ascii_case.hpp"

namespace veltorin {
namespace {

constexpr std::uint32_t kEnglishUnitedStates = 1033;

struct LocaleRow {
  std::string_view name;  // language_TERRITORY
  std::uint32_t lcid;
};

// Windows locale identifiers of the common POSIX locales.
constexpr LocaleRow kLocales[] = {
    {"zh_TW", 1028}, {"ja_JP", 1041}, {"ko_KR", 1042}, {"zh_CN", 2052}, {"zh_HK", 3076},
    {"zh_SG", 4100}, {"zh_MO", 5124}, {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081},
    {"en_CA", 4105}, {"en_NZ", 5129}, {"en_IE", 6153}, {"en_ZA", 7177}, {"en_IN", 16393},
    {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"fr_FR", 1036}, {"fr_BE", 2060},
    {"fr_CA", 3084}, {"fr_CH", 4108}, {"es_ES", 3082}, {"es_MX", 2058}, {"es_AR", 11274},
    {"it_IT", 1040}, {"pt_BR", 1046}, {"pt_PT", 2070}, {"nl_NL", 1043}, {"nl_BE", 2067},
    {"ru_RU", 1049}, {"uk_UA", 1058}, {"pl_PL", 1045}, {"cs_CZ", 1029}, {"sk_SK", 1051},
    {"hu_HU", 1038}, {"ro_RO", 1048}, {"bg_BG", 1026}, {"hr_HR", 1050}, {"sl_SI", 1060},
    {"el_GR", 1032}, {"tr_TR", 1055}, {"sv_SE", 1053}, {"da_DK", 1030}, {"nb_NO", 1044},
    {"nn_NO", 2068}, {"fi_FI", 1035}, {"is_IS", 1039}, {"et_EE", 1061}, {"lv_LV", 1062},
    {"lt_LT", 1063}, {"he_IL", 1037}, {"ar_SA", 1025}, {"th_TH", 1054}, {"vi_VN", 1066},
    {"id_ID", 1057}, {"ms_MY", 1086}, {"hi_IN", 1081}, {"ca_ES", 1027},
};

struct FontRow {
  std::int16_t charset;
  const char* face;  // UTF-8
  int size;
};

// The font of each East Asian locale with a script of its own; every other locale takes the
// default character set, no face name and 8 points.
FontRow FontFor(std::uint32_t lcid) {
  switch (lcid) {
    case 1028:  // Chinese (Taiwan): CHINESEBIG5_CHARSET
      return {136, "\u65B0\u7D30\u660E\u9AD4", 9};
    case 1041:  // Japanese (Japan): SHIFTJIS_CHARSET
      return {128, "\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF", 9};
    case 1042:  // Korean (Korea): HANGUL_CHARSET
      return {129, "\uAD74\uB9BC", 9};
    case 2052:  // Chinese (PRC): GB2312_CHARSET
      return {134, "\u5B8B\u4F53", 9};
    default:  // DEFAULT_CHARSET
      return {1, "", 8};
  }
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::uint32_t LcidForLocaleName(const std::string& localeName) {
  // "language_TERRITORY.codeset@modifier": only language and territory count.
  std::string_view name = localeName;
  name = name.substr(0, name.find_first_of(".@"));
  std::size_t separator = name.find_first_of("_-");
  if (separator == std::string_view::npos) return kEnglishUnitedStates;  // "C", "POSIX", ""
  std::string key;
  for (char c : name.substr(0, separator)) key += AsciiLower(c);
  key += '_';
  for (char c : name.substr(separator + 1)) key += Upper(c);
  for (const LocaleRow& row : kLocales) {
    if (row.name == key) return row.lcid;
  }
  return kEnglishUnitedStates;
}

std::uint32_t UserDefaultLcid() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LcidForLocaleName(value);
  }
  return kEnglishUnitedStates;
}

void SetLocaleFont(WindowState& window, FontTarget& target, const LcidSource& lcid) {
  try {
    FontRow font = FontFor(lcid ? lcid() : UserDefaultLcid());
    // Three stores in this order; a failing one leaves the earlier ones in effect.
    target.SetCharset(font.charset);
    target.SetName(font.face);
    target.SetSize(font.size);
  } catch (const std::exception& failure) {
    // No title of its own: the box shows the program's title.
    ShowOkBox(window, failure.what(), Icon::None, std::nullopt);
  }
}

}  // namespace veltorin
