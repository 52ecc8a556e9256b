// The boot area of the open image: its form's header or records loaded first (image/forms),
// then the boot sector, the first FAT copy and the root directory read into the buffers of
// image/fat_table, with the switch to the padded 640 KB layout and to a layout that the boot
// sector's parameter block sets. The top of the image's loading.
#pragma once

#include "image/loaded.h"

// Loaded, or Refused after RejectImage (message (2) printed, image closed, ExitStatus 2).
Load LoadBootArea();
