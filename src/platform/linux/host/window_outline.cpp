#include "platform/linux/host/window_outline.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace murvik {
namespace {

// A window's outline is a handful of boxes; a longer report is no outline of ours.
constexpr std::size_t kMaxOutlineBoxes = 64;

} // namespace

// The page's own layout is the one source of the outline's geometry: the boxes are measured
// in the page, after every change of its content, style sheet, fonts or viewport. One radius
// per box (its top-left corner's), as the rounded boxes of our pages have.
const char* const kOutlineScript = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.murvikOutline;
  if (!handler) return;
  const painted = (style) => {
    if (style.visibility !== "visible" || Number(style.opacity) === 0) return false;
    if (style.backgroundImage !== "none") return true;
    const channels = style.backgroundColor.match(/[\d.]+/g);
    return !!channels && (channels.length < 4 || Number(channels[3]) > 0);
  };
  const radius = (style, width) => {
    const first = style.borderTopLeftRadius.split(" ")[0];
    const value = parseFloat(first) || 0;
    return first.endsWith("%") ? (value * width) / 100 : value;
  };
  let last = null;
  const report = () => {
    const root = document.documentElement;
    if (!root) return;
    const boxes = [];
    for (const element of [root, ...root.querySelectorAll("*")]) {
      const box = element.getBoundingClientRect();
      if (box.width <= 0 || box.height <= 0) continue;
      const style = getComputedStyle(element);
      if (!painted(style)) continue;
      boxes.push([box.x, box.y, box.width, box.height, radius(style, box.width)]);
      if (boxes.length === 64) break;
    }
    const text = JSON.stringify(boxes);
    if (text === last) return;
    last = text;
    handler.postMessage(text);
  };
  // The overlay's ring is drawn from inline styles written at every step of its motion; the
  // outline follows the page's state and content, not its motion.
  const changed = (records) => {
    if (records.some((r) => r.type !== "attributes" || r.attributeName !== "style")) report();
  };
  new MutationObserver(changed).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  window.addEventListener("resize", report);
  window.addEventListener("load", report);
  document.addEventListener("DOMContentLoaded", report);
  if (document.fonts) document.fonts.addEventListener("loadingdone", report);
})();
)JS";

std::optional<std::vector<OutlineBox>> parse_outline(std::string_view report) {
    const auto parsed = nlohmann::json::parse(report, nullptr, false);
    if (!parsed.is_array() || parsed.size() > kMaxOutlineBoxes) return std::nullopt;
    std::vector<OutlineBox> boxes;
    boxes.reserve(parsed.size());
    for (const auto& item : parsed) {
        if (!item.is_array() || item.size() != 5) return std::nullopt;
        double v[5];
        for (std::size_t i = 0; i < 5; ++i) {
            if (!item[i].is_number()) return std::nullopt;
            v[i] = item[i].get<double>();
            if (!std::isfinite(v[i])) return std::nullopt;
        }
        boxes.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    return boxes;
}

std::vector<PixelRow> outline_rows(const std::vector<OutlineBox>& boxes, double zoom, int width,
                                   int height) {
    std::vector<PixelRow> rows;
    for (const OutlineBox& css : boxes) {
        const double x = css.x * zoom, y = css.y * zoom;
        const double w = css.width * zoom, h = css.height * zoom;
        if (!(w > 0) || !(h > 0)) continue;
        // Radii larger than half the shorter side meet in the middle, as in CSS.
        const double r = std::clamp(css.radius * zoom, 0.0, std::min(w, h) / 2);
        const int first = std::max(0, static_cast<int>(std::floor(y)));
        const int end = std::min(height, static_cast<int>(std::ceil(y + h)));
        for (int py = first; py < end; ++py) {
            const double cy = py + 0.5;
            if (cy < y || cy >= y + h) continue;
            // Vertical distance into a corner's quarter circle; 0 along the straight sides.
            const double dy = cy < y + r ? y + r - cy : cy > y + h - r ? cy - (y + h - r) : 0.0;
            const double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
            const int left = std::max(0, static_cast<int>(std::ceil(x + inset - 0.5)));
            const int right = std::min(width, static_cast<int>(std::ceil(x + w - inset - 0.5)));
            if (right > left) rows.push_back({left, py, right - left});
        }
    }
    return rows;
}

} // namespace murvik
