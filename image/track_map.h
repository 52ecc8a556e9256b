// The track map: the media type in words and one mark per track telling whether the image
// file stores it, and where a D88 disk stores it damaged. Reads ImageHeader and ImageGeometry
// as the boot area load left them.
#pragma once

#include <array>
#include <string_view>

// Indexed by the media type modulo 8, so the padded layout shows as the 640 KB type.
inline constexpr std::array<std::string_view, 8> MediaNames = {
    "", "HD 8sector", "HD 15sector", "HD 1.44M", "DD 640K", "DD 720K", "D 320K", "D 360K"};

// The marks of a stored, an absent and a damaged track (sectors missing, of another size, or
// with a controller error: D88 disks only).
inline constexpr char kStoredMark = 'O';
inline constexpr char kAbsentMark = '.';
inline constexpr char kDamagedMark = 'X';

void ShowTrackMap();
