// Every picture the windows draw: bitmaps and icons by resource number, the
// "res" files by name. One table serves three readers: the art generator
// draws each entry at its size, the resource loader finds its file, and the
// tests check that every entry loads at that size.
//
// Plain data, no Qt: the generator and the loader both link it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class ArtKind {
    Bitmap,    // res/bitmaps/<id>.png
    Icon,      // res/icons/<id>-<size>.png, at 16 and 32 pixels
    Fallback,  // res/icons/<name>-<size>.png: the icon registry's own icons
    ResFile,   // res/<name>, in the format its name says
};

// No colour key: the picture is opaque or carries alpha only.
constexpr uint32_t kNoColourKey = 0xFFFFFFFF;

struct ArtEntry {
    ArtKind kind;
    int id;            // resource number; 0 for fallbacks and res files
    const char* name;  // file name of a res file, or a fallback's name
    int width;         // for icons the largest size
    int height;
    // 0xRRGGBB of the colour that callers mask out. Those pixels carry the
    // key colour with alpha 0, so masking and alpha drawing agree.
    uint32_t colourKey;
    const char* shows;  // what the picture shows
};

// Icons come at these sizes.
constexpr int kIconSizes[] = {16, 32};

[[nodiscard]] std::span<const ArtEntry> ArtCatalog();
// The entry of a bitmap or icon number; null when there is none.
[[nodiscard]] const ArtEntry* FindArt(ArtKind kind, int id);
// The entry of a res file or fallback by name; null when there is none.
[[nodiscard]] const ArtEntry* FindArt(ArtKind kind, const std::string& name);
// Path of an entry's file below res/ ("bitmaps/142.png", "icons/128-16.png",
// "picture.png"); size picks an icon's size and is ignored otherwise.
[[nodiscard]] std::string ArtFilePath(const ArtEntry& entry, int size = 0);
