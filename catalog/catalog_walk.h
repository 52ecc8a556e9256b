// The catalogue's walk of one image loaded as far as its FAT (UnpackFat) and decoded
// (DecodeDisk): every directory depth first, each listed whole before its subdirectories as
// the listing goes, a file record per entry, live or deleted (volume labels, long-name slots,
// "." and ".." have none). The data of a file are followed along its chain as an extraction
// copies them, from the decoded disk; what lies in sectors not good is a bad range. A broken
// chain or a directory met twice on one path is noted as a bad FAT (5) and not followed; a
// chain into sectors not good as a read error (6). Never ends the program.
#pragma once

#include "catalog/catalog_records.h"

// Hash the bad ranges of a file as zeros instead of giving no digests.
extern bool CatalogZeroBadRanges;

// Writes the file records of the open image and counts them into `image`, whose Errors it
// adds to.
void CatalogDirectories(ImageRecord& image);

// Adds a message number to the image's errors, once.
void NoteImageError(ImageRecord& image, std::uint8_t number);
