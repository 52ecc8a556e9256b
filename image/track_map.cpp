#include "image/track_map.h"

#include <cstdio>
#include <string>

#include "common/console.h"
#include "image/geometry.h"

void ShowTrackMap() {
  std::string map = "\n[TRACK MAP]  (2";
  map += MediaNames[ImageHeader.MediaType % 8];
  map += " format)";
  for (unsigned row = 0; row < 160; row += 40) {
    char label[8];
    std::snprintf(label, sizeof label, "\n%3u:", row);
    map += label;
    for (unsigned track = row; track < row + 40 && track < ImageGeometry.TrackCount; ++track)
      map += ImageHeader.TrackMap[track] == kTrackAbsent    ? kAbsentMark
             : ImageHeader.TrackMap[track] == kTrackDamaged ? kDamagedMark
                                                            : kStoredMark;
  }
  map += '\n';
  PutText(map);
}
