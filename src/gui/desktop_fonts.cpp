#include "gui/desktop_fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace qm::gui {

namespace {

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// The best face for the weight, when it has the outlines the rasteriser reads and the weight fits:
// regular is anything lighter than semi-bold, semi-bold anything from semi-bold up.
std::optional<DesktopFace> match_face(int weight) {
    Pattern pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return std::nullopt;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
    if (!match || result != FcResultMatch) return std::nullopt;
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    int index = 0, found_weight = 0, slant = 0;
    FcBool variable = FcFalse;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        std::string_view(reinterpret_cast<const char*>(format)) != "TrueType")
        return std::nullopt;
    (void)FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    (void)FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &found_weight);
    (void)FcPatternGetInteger(match.get(), FC_SLANT, 0, &slant);
    (void)FcPatternGetBool(match.get(), FC_VARIABLE, 0, &variable);
    // A variable font's default instance is what the rasteriser draws, whatever weight matched.
    bool weight_fits = weight == FC_WEIGHT_REGULAR ? found_weight < FC_WEIGHT_SEMIBOLD : found_weight >= weight;
    if (!weight_fits || slant != FC_SLANT_ROMAN || (variable && weight != FC_WEIGHT_REGULAR)) return std::nullopt;
    if (index < 0 || index > 0xFFFF) return std::nullopt;  // a named instance, not a face
    return DesktopFace{reinterpret_cast<const char*>(file), index};
}

}  // namespace

DesktopSans find_desktop_sans() {
    static std::once_flag initialised;
    static bool ready = false;
    std::call_once(initialised, [] { ready = FcInit() == FcTrue; });  // never finished: windows come and go
    if (!ready) return {};
    DesktopSans faces;
    faces.regular = match_face(FC_WEIGHT_REGULAR);
    faces.semibold = match_face(FC_WEIGHT_SEMIBOLD);
    if (!faces.regular) faces.semibold.reset();
    return faces;
}

}  // namespace qm::gui
