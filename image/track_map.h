// The track map: the media type in words and one mark per track telling whether the image
// file stores it, and where a D88 disk stores it damaged. Reads ImageHeader and ImageGeometry
// as the boot area load left them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The map's heading names the media, indexed by the media type; the padded layout shows as the
// 640 KB type. The leading digit counts the sides.
inline constexpr std::array<std::string_view, 14> MediaNames = {
    "",        "2HD 8sector", "2HD 15sector",  "2HD 1.44M",     "2DD 640K", "2DD 720K",  "2D 320K",
    "2D 360K", "1D 160K",     "1D 180K",       "2HD 1.68M DMF", "2HD 1.72M DMF", "2DD 640K", "2ED 2.88M"};

// The marks of a stored, an absent and a damaged track (sectors missing, of another size, or
// with a controller error: D88 disks only).
inline constexpr char kStoredMark = 'O';
inline constexpr char kAbsentMark = '.';
inline constexpr char kDamagedMark = 'X';

void ShowTrackMap();
