#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace murvik {

// Where the screen has no compositing manager, a transparent window's empty pixels would show
// as black: the window then takes the outline of what its page paints as its X shape. The
// page reports that outline through a script of ours, injected into transparent windows only.

// The script message handler the outline reports arrive at.
inline constexpr const char* kOutlineHandler = "murvikOutline";
// Reports, whenever it changes, the rounded boxes of the elements that paint a background.
extern const char* const kOutlineScript;

// One painted element's border box, in the page's CSS pixels, with its corner radius.
struct OutlineBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
};

// The boxes of one report, a JSON array of [x, y, width, height, radius]; nullopt when the
// text is not such an array or holds more boxes than a window's outline needs.
std::optional<std::vector<OutlineBox>> parse_outline(std::string_view report);

struct PixelRow {
    int x = 0;
    int y = 0;
    int width = 0;
};

// The pixels of a width x height window whose centres lie inside one of the boxes (scaled by
// `zoom` from CSS to window pixels), one run per box and row; runs of different boxes may overlap.
std::vector<PixelRow> outline_rows(const std::vector<OutlineBox>& boxes, double zoom, int width,
                                   int height);

} // namespace murvik
