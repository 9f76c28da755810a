#include "platform/linux/ui_font.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>

namespace brivane::platform {

std::optional<FontFile> ui_font_file() {
    // A configuration of our own: the process-wide one would be shared with
    // GTK, which may be changing it on another thread.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
    if (!config) return std::nullopt;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")), FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(config.get(), pattern.get(), &result), FcPatternDestroy);
    if (!match || result != FcResultMatch) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    FontFile found{reinterpret_cast<const char*>(file), 0};
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch && index >= 0) found.face_index = index;
    return found;
}

FontSources ui_font_sources() {
    FontSources sources;
    if (const char* root = std::getenv("SystemRoot")) sources.system_root = root;
    sources.desktop_font = ui_font_file;
    return sources;
}

}  // namespace brivane::platform
