/*
 * Fills one static buffer with an image's sectors and an array with their states, by one of two
 * paths that DecodeDisk picks from the image's form: straight reads of the file, or reads through
 * the sector table. Both paths record their results through MarkRange, and the accessors at the
 * end answer from the same state, so DecodeDisk has to run before them and again for another
 * image.
 */
#include "catalog/disk_sectors.h"

#include <algorithm>
#include <array>

#include "image/addressing.h"
#include "image/discovery.h"
#include "image/loaded.h"
#include "image/sector_table.h"
#include "platform/dos.h"

namespace {

std::array<std::uint8_t, MostDiskBytes()> Disk;
std::array<SectorState, kTableSectors> States;
std::uint32_t SectorCount = 0;
bool WholeFile = false;

std::uint32_t LogicalSectorsPerTrack() {
  return Image.Layout == ImageLayout::Padded640 ? 8u : Image.Geometry.SectorsPerTrack;
}

void MarkRange(std::uint32_t first, std::uint32_t count, SectorState state) {
  std::fill_n(States.begin() + first, count, state);
  if (state == SectorState::Missing) {
    // The buffer may still hold an earlier image or the start of a sector cut short, so missing
    // sectors are cleared here.
    const std::uint32_t size = Image.Geometry.SectorSize;
    std::fill_n(Disk.begin() + std::size_t{first} * size, std::size_t{count} * size, 0);
  }
}

// Reads `count` sectors from the file at `position` into the disk from `first` on; those that
// the file does not hold whole are missing.
void ReadFromFile(std::uint32_t position, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t size = Image.Geometry.SectorSize;
  const auto bytes = std::span(Disk).subspan(std::size_t{first} * size, std::size_t{count} * size);
  const std::int32_t got = DosReadAt(ImageHandle, position, bytes);
  // A failed read counts as no sectors, and a part sector is dropped: 1300 bytes at 512 a sector
  // give 2 good, the rest missing.
  const std::uint32_t whole = got > 0 ? static_cast<std::uint32_t>(got) / size : 0;
  MarkRange(first, whole, SectorState::Good);
  MarkRange(first + whole, count - whole, SectorState::Missing);
}

// The raw and headered forms: each stored track from its place in the file.
void DecodeFileTracks() {
  const GeometryRecord& g = Image.Geometry;
  const std::uint32_t perTrack = LogicalSectorsPerTrack();
  const std::uint32_t size = g.SectorSize;
  bool allStored = true;
  for (std::uint32_t t = 0; t < g.TrackCount; ++t) allStored = allStored && TrackIsStored(t);
  // With no gap between tracks the whole disk is one read; otherwise tracks not stored, or padding
  // slots, have to be stepped over.
  if (allStored && perTrack == g.SectorsPerTrack) {
    ReadFromFile(ImageDataOffset(), 0, SectorCount);
    // Judged after the read, since it needs the sector states: data from offset 0, no surplus
    // bytes and no sector missing.
    WholeFile = ImageDataOffset() == 0 && Image.FileSize == SectorCount * size && DiskSectorsIn(SectorState::Good) == SectorCount;
    return;
  }
  for (std::uint32_t t = 0; t < g.TrackCount; ++t) {
    const std::uint32_t first = t * perTrack;
    if (!TrackIsStored(t)) {
      MarkRange(first, perTrack, SectorState::Missing);
      continue;
    }
    // The padded layout's slots of a track: its eight sectors, then the padding.
    ReadFromFile(SlotPosition(t * g.SectorsPerTrack), first, perTrack);
  }
}

// The forms read through the sector table: a track at a time where it is whole.
void DecodeTableTracks() {
  const GeometryRecord& g = Image.Geometry;
  const std::uint32_t size = g.SectorSize;
  for (std::uint32_t t = 0; t < g.TrackCount; ++t) {
    const std::uint32_t first = t * g.SectorsPerTrack;
    const auto track = std::span(Disk).subspan(std::size_t{first} * size, std::size_t{g.SectorsPerTrack} * size);
    if (ReadTableSectors(first, track)) {
      MarkRange(first, g.SectorsPerTrack, SectorState::Good);
    } else {
      // The whole-track read failed, so each sector is tried alone and only those that fail are
      // lost.
      for (std::uint32_t s = first; s < first + g.SectorsPerTrack; ++s) {
        const bool read = ReadTableSectors(s, track.subspan(std::size_t{s - first} * size, size));
        MarkRange(s, 1, read ? SectorState::Good : SectorState::Missing);
      }
    }
    for (std::uint32_t s = first; s < first + g.SectorsPerTrack; ++s) {
      // Missing stays Missing: Error is for sectors whose bytes were read.
      if (Image.TableErrors[s] && States[s] == SectorState::Good) States[s] = SectorState::Error;
    }
  }
}

}  // namespace

void DecodeDisk() {
  // Set before decoding, because DecodeFileTracks takes its read length from it and counts states
  // up to it.
  SectorCount = std::uint32_t{Image.Geometry.TrackCount} * LogicalSectorsPerTrack();
  WholeFile = false;
  if (IsRecordForm(Image.Form)) {
    DecodeTableTracks();
  } else {
    DecodeFileTracks();
  }
}

std::uint32_t DiskSectorCount() { return SectorCount; }

std::uint32_t DiskSectorsIn(SectorState state) {
  // States past SectorCount may be left from a larger disk and are not counted.
  return static_cast<std::uint32_t>(std::count(States.begin(), States.begin() + SectorCount, state));
}

SectorState DiskSectorState(std::uint32_t sector) { return sector < SectorCount ? States[sector] : SectorState::Missing; }

std::span<const std::uint8_t> DiskBytes() {
  return std::span(Disk).first(std::size_t{SectorCount} * Image.Geometry.SectorSize);
}

bool DiskIsTheFile() { return WholeFile; }
