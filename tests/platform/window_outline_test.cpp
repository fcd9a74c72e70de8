// The shape a transparent window takes where the screen is not composited: the outline its
// page reports, turned into the pixels whose centres lie inside it.
#include "platform/linux/host/window_outline.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murvik {
namespace {

// A pixel is inside when some row has its y and x falls in the half-open span from r.x to r.x +
// width.
bool inside(const std::vector<PixelRow>& rows, int x, int y) {
    for (const PixelRow& r : rows) {
        if (r.y == y && x >= r.x && x < r.x + r.width) return true;
    }
    return false;
}

// Sums row widths, so the pixel count is exact only while rows do not overlap.
int count(const std::vector<PixelRow>& rows) {
    int n = 0;
    for (const PixelRow& r : rows)
        n += r.width;
    return n;
}

// The overlay's recording pill as the page lays it out: 100 x 37, centred in 220 x 64,
// fully rounded (9999px).
const OutlineBox kPill{60, 13.5, 100, 37, 9999};

TEST(WindowOutline, PillKeepsItsRoundEndsAndLeavesTheWindowCornersOut) {
    const auto rows = outline_rows({kPill}, 1.0, 220, 64);
    struct Case {
        int x, y;
        bool in;
        const char* what;
    };
    // Worked check for the left round end: its centre is at (78.5, 32) with radius 18.5. Pixel
    // (66, 20) has centre (66.5, 20.5), which gives 12² + 11.5² = 276.25 < 342.25, so it is in.
    // Pixel (62, 20) gives 16² + 11.5² = 388.25, so it is out.
    const Case cases[] = {
        {110, 32, true, "the middle"},
        {60, 31, true, "the leftmost point of the left end"},
        {159, 32, true, "the rightmost point of the right end"},
        {59, 31, false, "left of the pill"},
        {160, 32, false, "right of the pill"},
        {110, 12, false, "above the pill"},
        {110, 50, false, "below the pill"},
        {78, 14, true, "the top edge, where the left end meets it"},
        {60, 14, false, "the box's top-left corner, cut off by the round end"},
        {159, 49, false, "the box's bottom-right corner"},
        {62, 20, false, "inside the box, outside the round end"},
        {66, 20, true, "inside the round end"},
        {0, 0, false, "the window's top-left corner"},
        {219, 63, false, "the window's bottom-right corner"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inside(rows, c.x, c.y), c.in) << c.what << " (" << c.x << ", " << c.y << ")";
    // Rows 13 to 49: the 37 rows whose centres lie inside the box, not one more.
    for (const PixelRow& r : rows) {
        // The box spans y 13.5 to 50.5. Row 13's centre lies on the top edge and counts, while row
        // 50's centre lies on the bottom edge and does not.
        EXPECT_GE(r.y, 13);
        EXPECT_LE(r.y, 49);
    }
}

TEST(WindowOutline, RadiusIsClampedToHalfTheShorterSide) {
    OutlineBox half = kPill;
    half.radius = 18.5;
    // 9999 and 18.5 give the same pixels because the radius is clamped to half of 37.
    EXPECT_EQ(count(outline_rows({kPill}, 1.0, 220, 64)), count(outline_rows({half}, 1.0, 220, 64)));
    OutlineBox square = kPill;
    square.radius = 0;
    // A square box keeps its corners and has every pixel of its 100 x 37 rows.
    const auto rows = outline_rows({square}, 1.0, 220, 64);
    EXPECT_TRUE(inside(rows, 60, 13));
    EXPECT_TRUE(inside(rows, 159, 49));
    // Columns 60 to 159 and rows 13 to 49 make exactly 100 × 37 pixels.
    EXPECT_EQ(count(rows), 100 * 37);
}

TEST(WindowOutline, CircleIsSymmetric) {
    // The overlay's red dot: 11 x 11, border-radius 50% of its width.
    const auto rows = outline_rows({{10, 10, 11, 11, 5.5}}, 1.0, 40, 40);
    for (int y = 10; y < 21; ++y) {
        for (int x = 10; x < 21; ++x) {
            const bool in = inside(rows, x, y);
            // The circle's centre is 15.5, so pixel x, with centre x + 0.5, mirrors to pixel 30 -
            // x.
            EXPECT_EQ(in, inside(rows, 30 - x, y)) << x << "," << y;
            EXPECT_EQ(in, inside(rows, x, 30 - y)) << x << "," << y;
            EXPECT_EQ(in, inside(rows, y, x)) << x << "," << y;
        }
    }
    EXPECT_TRUE(inside(rows, 15, 15));
    // The corner pixel's centre is about 7.07 from the circle's centre, beyond the radius of 5.5.
    EXPECT_FALSE(inside(rows, 10, 10));
}

TEST(WindowOutline, ClippedToTheWindowAndScaledByZoom) {
    const auto whole = outline_rows({{-10, -10, 300, 100, 0}}, 1.0, 220, 64);
    // The box covers the whole window, so clipping leaves every one of the 220 × 64 pixels.
    EXPECT_EQ(count(whole), 220 * 64);
    for (const PixelRow& r : whole) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 220);
    }
    // At zoom 2 the box becomes 20 to 60 on both axes: column 19 is out, 59 is in and 60 is out.
    const auto zoomed = outline_rows({{10, 10, 20, 20, 0}}, 2.0, 220, 64);
    EXPECT_FALSE(inside(zoomed, 19, 30));
    EXPECT_TRUE(inside(zoomed, 20, 20));
    EXPECT_TRUE(inside(zoomed, 59, 59));
    EXPECT_FALSE(inside(zoomed, 60, 30));
    EXPECT_EQ(count(zoomed), 40 * 40);
}

TEST(WindowOutline, UnionOfBoxesAndNothingForEmptyOnes) {
    const auto rows = outline_rows({{0, 0, 10, 10, 0}, {100, 40, 10, 10, 0}, {50, 20, 0, 10, 0},
                                    {50, 20, 10, -5, 0}},
                                   1.0, 220, 64);
    EXPECT_TRUE(inside(rows, 5, 5));
    EXPECT_TRUE(inside(rows, 105, 45));
    // The zero-width and negative-height boxes add nothing, and (50, 20) lies in neither real box.
    EXPECT_FALSE(inside(rows, 50, 20));
    EXPECT_EQ(count(rows), 200);
    EXPECT_TRUE(outline_rows({}, 1.0, 220, 64).empty());
}

TEST(WindowOutline, ReportsThatAreNoOutlineAreRefused) {
    const auto pill = parse_outline("[[60,13.5,100,37,9999]]");
    ASSERT_TRUE(pill);
    ASSERT_EQ(pill->size(), 1u);
    EXPECT_DOUBLE_EQ((*pill)[0].y, 13.5);
    EXPECT_DOUBLE_EQ((*pill)[0].radius, 9999);
    ASSERT_TRUE(parse_outline("[]"));
    EXPECT_TRUE(parse_outline("[]")->empty()) << "nothing painted: an empty shape";

    // Builds 65 boxes, each one well formed, so only their number can cause the refusal.
    std::string many = "[";
    for (int i = 0; i < 65; ++i)
        many += std::string(i ? "," : "") + "[0,0,1,1,0]";
    many += "]";
    // Refused texts include an object, a flat array, boxes of four or six entries, a string or
    // null entry, unterminated brackets, and a number too large for a finite double.
    const char* refused[] = {
        "", "{}", "[1,2,3,4,5]", "[[1,2,3,4]]", "[[1,2,3,4,5,6]]", "[[1,2,\"3\",4,5]]",
        "[[1,2,3,4,null]]", "[[1,2,3,4,5]", "[[1e999,0,1,1,0]]",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse_outline(text)) << text;
    EXPECT_FALSE(parse_outline(many)) << "65 boxes";
}

} // namespace
} // namespace murvik
