#include "services/App/HAppFonts.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// fontconfig's weight, as an OpenType weight class, on the normalised scale.
float normalisedWeight(int fcWeight) {
    static const float scale[] = {-0.8f, -0.6f, -0.4f, 0.0f, 0.23f, 0.3f, 0.4f, 0.56f, 0.62f};
    const double openType = FcWeightToOpenTypeDouble(fcWeight);
    const int index = static_cast<int>(std::lround(openType / 100.0)) - 1;
    return scale[index < 0 ? 0 : index > 8 ? 8 : index];
}

// fontconfig's width (50 ultra-condensed to 200 ultra-expanded) as a width class on the
// normalised scale, -1 to 1 in quarters.
float normalisedWidth(int fcWidth) {
    static const int widths[] = {
        FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
        FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
        FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
    int nearest = 0;
    for (int i = 1; i < 9; ++i)
        if (std::abs(widths[i] - fcWidth) < std::abs(widths[nearest] - fcWidth))
            nearest = i;
    return static_cast<float>(nearest - 4) / 4.0f;
}

std::string text(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr)
        return {};
    return reinterpret_cast<const char*>(value);
}

int integer(FcPattern* pattern, const char* object, int fallback) {
    int value = fallback;
    FcPatternGetInteger(pattern, object, 0, &value);
    return value;
}

std::unique_ptr<FontDescriptor> createFontDescriptor(FcPattern* pattern) {
    auto descriptor = std::make_unique<FontDescriptor>();
    descriptor->postscriptName = text(pattern, FC_POSTSCRIPT_NAME);
    descriptor->family = text(pattern, FC_FAMILY);
    descriptor->style = text(pattern, FC_STYLE);
    descriptor->weight =
        convertWeight(normalisedWeight(integer(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR)));
    descriptor->width = convertWidth(normalisedWidth(integer(pattern, FC_WIDTH, FC_WIDTH_NORMAL)));
    const int slant = integer(pattern, FC_SLANT, FC_SLANT_ROMAN);
    descriptor->italic = slant == FC_SLANT_ITALIC || slant == FC_SLANT_OBLIQUE;
    descriptor->oblique = descriptor->italic;
    descriptor->monospace = integer(pattern, FC_SPACING, FC_PROPORTIONAL) >= FC_MONO;
    return descriptor;
}

// Where the same face is installed in several formats (the URW fonts come as OpenType and as
// Type 1), fontconfig lists each file, and reads a slightly different weight from each: the
// OpenType file, whose weight class is written in the font, describes the face.
int formatRank(FcPattern* pattern) {
    const std::string format = text(pattern, FC_FONTFORMAT);
    return format == "CFF" || format == "TrueType" ? 0 : 1;
}

// One face, whichever files hold it.
std::string faceKey(FcPattern* pattern) {
    const std::string postscriptName = text(pattern, FC_POSTSCRIPT_NAME);
    if (!postscriptName.empty())
        return postscriptName;
    return text(pattern, FC_FAMILY) + '\n' + text(pattern, FC_STYLE);
}

} // namespace

ResultSet getAvailableFonts() {
    ResultSet result;
    // fontconfig keeps its configuration for the process once loaded.
    if (FcInit() == FcFalse)
        return result;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                    FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_WIDTH, FC_SLANT,
                         FC_SPACING, FC_FONTFORMAT, nullptr),
        FcObjectSetDestroy);
    if (!pattern || !objects)
        return result;
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
    if (!fonts)
        return result;
    // Each face once, at its first place in the catalogue's order, from its best file.
    std::vector<FcPattern*> faces;
    std::unordered_map<std::string, std::size_t> placeOf;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        const auto [place, added] = placeOf.emplace(faceKey(font), faces.size());
        if (added)
            faces.push_back(font);
        else if (formatRank(font) < formatRank(faces[place->second]))
            faces[place->second] = font;
    }
    result.reserve(faces.size());
    for (FcPattern* face : faces)
        result.push_back(createFontDescriptor(face));
    return result;
}
