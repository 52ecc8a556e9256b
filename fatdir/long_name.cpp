/*
 * Rebuilds VFAT long names from directory entries passed one at a time in stored order, and turns
 * the result into UTF-8. GatherLongName puts each slot's units at the place its order number gives
 * and counts NextOrder down. The first entry that is not a slot passes the run to TakeLongName,
 * which accepts it only when complete and matching that entry's checksum. Everything remembered
 * between calls is in the caller's LongNameGathering.
 */
#include "fatdir/long_name.h"

#include "common/bytes.h"

namespace {

constexpr std::uint8_t kLastSlotMark = 0x40;  // on the order number of a name's first stored slot
constexpr std::uint8_t kOrderMask = 0x3F;
constexpr std::size_t kSlotOrder = 0;
constexpr std::size_t kSlotType = 12;         // 0 for a name slot
constexpr std::size_t kSlotChecksum = 13;
constexpr std::size_t kSlotCluster = 26;      // 0 in every slot
// Where a slot's 13 units lie: 5 from byte 1, 6 from byte 14, 2 from byte 28.
constexpr std::size_t kUnitOffsets[kUnitsPerSlot] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr std::size_t kShortNameBytes = 11;

// Units and Checksum keep their old values: with Slots and NextOrder at 0 neither is used until a
// marked slot sets up a new run.
void EndRun(LongNameGathering& gathering) {
  gathering.Slots = 0;
  gathering.NextOrder = 0;
  gathering.Length = 0;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A name a DOS or Windows host could have written, and one that names no place but itself on
// any host: no control character or path separator, not "." or "..".
bool IsValidName(std::u16string_view name) {
  if (name.empty()) return false;
  if (name.find_first_not_of(u". ") == std::u16string_view::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit < 0x20 || unit == 0x7F) return false;
    if (unit < 0x80 && std::u16string_view(u"\\/:*?\"<>|").find(unit) != std::u16string_view::npos) return false;
    if (IsHighSurrogate(unit)) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return false;
      // Steps over the low half, which the next pass would otherwise reject as unpaired.
      ++i;
    } else if (IsLowSurrogate(unit)) {
      return false;
    }
  }
  return true;
}

// The name of the run that ends at the short entry `entry`.
std::u16string TakeLongName(LongNameGathering& gathering, ConstDirEntry entry) {
  // NextOrder is 0 both when idle and after slot 1 has arrived; Slots tells the two apart.
  const bool complete = gathering.Slots != 0 && gathering.NextOrder == 0 && entry[kEntryName] != DeletedMark &&
                        gathering.Checksum == ShortNameChecksum(entry);
  std::u16string name;
  if (complete) name.assign(gathering.Units, 0, gathering.Length);
  // Ends the run even on a mismatch, so no later entry can inherit it; the name is copied first
  // because this zeroes Length.
  EndRun(gathering);
  if (!IsValidName(name)) name.clear();
  return name;
}

}  // namespace

// Rotates the sum right by one bit, then adds the next byte modulo 256: after 0x41, the byte 0x42
// gives 0xA0 + 0x42 = 0xE2.
std::uint8_t ShortNameChecksum(ConstDirEntry entry) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kShortNameBytes; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[kEntryName + i]);
  return sum;
}

std::u16string GatherLongName(LongNameGathering& gathering, ConstDirEntry entry) {
  if (entry[kEntryAttributes] != LongNameSlot) return TakeLongName(gathering, entry);
  const std::uint8_t order = entry[kSlotOrder];
  const std::uint8_t number = order & kOrderMask;
  // The range of number keeps the writes inside Units: slot 20 starts at 247 and ends at 259, the
  // last of 260 units.
  const bool wellFormed = entry[kEntryName] != DeletedMark && entry[kSlotType] == 0 &&
                          entry[kSlotCluster] == 0 && entry[kSlotCluster + 1] == 0 && number >= 1 &&
                          number <= kMaxLongNameSlots;
  if (!wellFormed) {
    EndRun(gathering);
    return {};
  }
  const std::uint8_t checksum = entry[kSlotChecksum];
  if ((order & kLastSlotMark) != 0) {
    // A marked slot starts afresh even in the middle of a run. Length assumes full slots until a
    // terminator shortens it.
    gathering.Slots = number;
    gathering.Checksum = checksum;
    gathering.Length = static_cast<std::size_t>(number) * kUnitsPerSlot;
  } else if (gathering.NextOrder == 0 || number != gathering.NextOrder || checksum != gathering.Checksum) {
    EndRun(gathering);
    return {};
  }
  const bool last = (order & kLastSlotMark) != 0;
  // For 15 units, slot 2 comes first with base 13, and its terminator at k = 2 sets Length to 15;
  // slot 1 then fills units 0 to 12.
  const std::size_t base = static_cast<std::size_t>(number - 1) * kUnitsPerSlot;
  for (std::size_t k = 0; k < kUnitsPerSlot; ++k) {
    const auto unit = static_cast<char16_t>(Load16(entry, kUnitOffsets[k]));
    if (unit == 0x0000 || unit == 0xFFFF) {
      // The name ends here. Only its first stored slot may be partly filled, and not empty.
      if (!last || k == 0) {
        EndRun(gathering);
        return {};
      }
      gathering.Length = base + k;
      break;
    }
    gathering.Units[base + k] = unit;
  }
  gathering.NextOrder = static_cast<std::uint8_t>(number - 1);
  return {};
}

bool LongNameToUtf8(std::u16string_view name, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint32_t code = name[i];
    if (IsHighSurrogate(name[i])) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) {
        // Drops the characters already converted, so a failure leaves no partial name.
        out.clear();
        return false;
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    } else if (IsLowSurrogate(name[i])) {
      out.clear();
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return true;
}
