#include "commands/system_info.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/shared_library.h"
#include "support/utf8.h"

namespace qx::commands {

std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      const char quote = value.front();
      std::string unquoted;
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
        unquoted += value[i];
      }
      value = std::move(unquoted);
    }
    found = std::move(value);  // the last assignment wins, as in a shell
  }
  if (found && (found->empty() || !is_valid_utf8(*found))) return std::nullopt;
  return found;
}

std::string machine_name(const std::filesystem::path& machine_info) {
  if (auto pretty = pretty_hostname(machine_info)) return *pretty;
  char buffer[256] = {};
  if (gethostname(buffer, 255) == 0) {
    std::string name(buffer, std::find(buffer, buffer + 255, '\0'));
    if (is_valid_utf8(name)) return name;
  }
  return "LocalHost";
}

void sort_font_families(std::vector<std::string>& names) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  std::stable_sort(names.begin(), names.end());
  // fontconfig lists a family once per distinct set of names (styles, localized names), so one family
  // comes several times.
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

namespace {

// fontconfig's calls, from the library opened at the first listing (linked, it would be loaded, with
// FreeType and its image and XML readers, at every start of every program).
struct Fontconfig {
  SharedLibrary library{"libfontconfig.so.1"};
#define QX_FC_CALL(name) decltype(&::name) name = library.function<decltype(::name)>(#name)
  QX_FC_CALL(FcInit);
  QX_FC_CALL(FcPatternCreate);
  QX_FC_CALL(FcPatternDestroy);
  QX_FC_CALL(FcObjectSetBuild);
  QX_FC_CALL(FcObjectSetDestroy);
  QX_FC_CALL(FcFontList);
  QX_FC_CALL(FcFontSetDestroy);
  QX_FC_CALL(FcPatternGetString);
#undef QX_FC_CALL
};

// Opened once; null while it cannot be, which lists no fonts, as when fontconfig cannot start.
const Fontconfig* fontconfig() {
  try {
    static const Fontconfig calls;
    return &calls;
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace

std::vector<std::string> installed_font_families() {
  std::vector<std::string> names;
  const Fontconfig* calls = fontconfig();
  if (!calls || !calls->FcInit()) return names;
  const Fontconfig& fc = *calls;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(fc.FcPatternCreate(), fc.FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(fc.FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                      fc.FcObjectSetDestroy);
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
      fc.FcFontList(nullptr, pattern.get(), objects.get()), fc.FcFontSetDestroy);
  if (!fonts) return names;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (fc.FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
      std::string name(reinterpret_cast<const char*>(family));
      if (is_valid_utf8(name)) names.push_back(std::move(name));
    }
  }
  sort_font_families(names);
  return names;
}

}  // namespace qx::commands
