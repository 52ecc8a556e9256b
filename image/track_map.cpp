/*
 * Builds the heading and the rows of marks in one string, then prints it with a single PutText
 * call.
 */
#include "image/track_map.h"

#include <cstdio>
#include <string>

#include "common/console.h"
#include "image/geometry.h"

static_assert(MediaNames.size() == kMediaTypes);

void ShowTrackMap() {
  std::string map = "\n[TRACK MAP]  (";
  // A media type of 14 or more takes entry 0, so the index stays inside the table.
  map += MediaNames[ImageHeader.MediaType < MediaNames.size() ? ImageHeader.MediaType : 0];
  map += " format)";
  // Four rows of 40 tracks, and a fifth for a disk of more than 160.
  const unsigned rows = ImageGeometry.TrackCount > 160 ? 200 : 160;
  for (unsigned row = 0; row < rows; row += 40) {
    char label[8];
    std::snprintf(label, sizeof label, "\n%3u:", row);
    map += label;
    // With 80 tracks, rows 80 and 120 get only their labels; with 154, row 120 stops after track
    // 153.
    for (unsigned track = row; track < row + 40 && track < ImageGeometry.TrackCount; ++track)
      map += ImageHeader.TrackMap[track] == kTrackAbsent    ? kAbsentMark
             : ImageHeader.TrackMap[track] == kTrackDamaged ? kDamagedMark
                                                            : kStoredMark;
  }
  map += '\n';
  PutText(map);
}
