// The track map: the medium in words (its heading in the media table) and one mark per track
// telling whether the image file stores it, and where a disk of the record forms stores it
// damaged. Reads the loaded image as the boot area load left it.
#pragma once


// The marks of a stored, an absent and a damaged track (sectors missing, of another size, or
// with a controller error: D88 disks only).
inline constexpr char kStoredMark = 'O';
inline constexpr char kAbsentMark = '.';
inline constexpr char kDamagedMark = 'X';

void ShowTrackMap();
