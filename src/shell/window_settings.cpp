#include "shell/window_settings.h"

#include <algorithm>
#include <cmath>

namespace brindlex {

int to_window_pixels(double value, int lowest, int highest) {
  if (std::isnan(value)) return lowest;
  // Compared as doubles, before any conversion: every int is exact in a double.
  const double held = std::clamp(value, static_cast<double>(lowest), static_cast<double>(highest));
  return static_cast<int>(std::lround(held));
}

}  // namespace brindlex
