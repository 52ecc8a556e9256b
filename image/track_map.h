// The track map: the media type in words and one mark per track telling whether the image
// file stores it. Reads ImageHeader and ImageGeometry as the boot area load left them.
#pragma once

#include <array>
#include <string_view>

// Indexed by the media type modulo 8, so the padded layout shows as the 640 KB type.
inline constexpr std::array<std::string_view, 8> MediaNames = {
    "", "HD 8sector", "HD 15sector", "HD 1.44M", "DD 640K", "DD 720K", "D 320K", "D 360K"};

void ShowTrackMap();
