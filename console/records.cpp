#include "console/records.h"

OptionRecord Options{};
std::vector<ArgumentSlot> Arguments;
std::uint8_t ExitStatus = 0;

std::string_view ArgumentText(std::size_t slot) {
  if (slot == 0 || slot > Arguments.size()) return {};
  return Arguments[slot - 1].Text;
}
