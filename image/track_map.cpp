/*
 * Builds the heading and rows of track marks from the loaded image as one string, then prints it
 * in one call.
 */
#include "image/track_map.h"

#include <cstdio>
#include <string>

#include "common/console.h"
#include "image/loaded.h"

void ShowTrackMap() {
  std::string map = "\n[TRACK MAP]  (";
  const MediumRow& medium = Medium(Image.MediaType);
  map += medium.Heading;
  map += " format)";
  // Rows of 40 tracks: four, and a fifth for a disk of more than 160.
  for (unsigned row = 0; row < 40u * medium.MapRows; row += 40) {
    char label[16];
    std::snprintf(label, sizeof label, "\n%3u:", row);
    map += label;
    // The track count cuts a row short: with 154 tracks, row 120 ends after 34 marks, and a row
    // starting past the count shows only its label.
    for (unsigned track = row; track < row + 40 && track < Image.Geometry.TrackCount; ++track)
      map += Image.TrackMap[track] == kTrackAbsent    ? kAbsentMark
             : Image.TrackMap[track] == kTrackDamaged ? kDamagedMark
                                                            : kStoredMark;
  }
  map += '\n';
  PutText(map);
}
