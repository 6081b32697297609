#include "gui/views/elide.h"

#include "gui/views/fonts.h"
#include "util/text.h"

#include <cfloat>
#include <vector>

namespace zp::gui {

std::string elide_with(std::string_view text, float max_width, const std::function<float(std::string_view)>& width) {
  if (max_width >= width(text)) return std::string(text);

  // ends[k - 1] is the byte length of the first k characters.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (text::is_char_boundary(text, i)) ends.push_back(i);

  // A longer prefix is never narrower, so the longest prefix that fits with
  // "..." is found by halving the range of lengths rather than by measuring
  // every length from the longest down, which costs a measurement per
  // character of a long text.
  std::string candidate;
  auto fits = [&](std::size_t k) {
    candidate.assign(text.substr(0, ends[k - 1]));
    candidate += "...";
    return max_width >= width(candidate);
  };
  std::size_t lo = 0;                                   // the longest length known to fit (0: none)
  std::size_t hi = ends.empty() ? 0 : ends.size() - 1;  // the longest length still possible
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo == 0) return "...";
  return std::string(text.substr(0, ends[lo - 1])) + "...";
}

std::string elide_text(std::string_view text, float size, float max_width) {
  ImFont* font = fonts::proportional(size);
  return elide_with(text, max_width, [&](std::string_view s) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  });
}

}  // namespace zp::gui
