/*
 * Keeps the one open image's shared state; a reset touches neither path nor handle, a rejection
 * only the handle.
 */
#include "image/loaded.h"

#include "console/messages.h"

std::string ImagePath;
DosHandle ImageHandle = kNoHandle;
LoadedImage ImageState{};

void ResetLoadedImage() {
  ImageState.Form = ImageForm::Raw;
  ImageState.MediaType = 0;
  ImageState.Layout = ImageLayout::Fixed;
  ImageState.Geometry = {};
  ImageState.FileSize = 0;
  ImageState.FdiHeaderSize = 0;
  ImageState.TrackMap.fill(kTrackStored);
  ImageState.Complete = 1;
  // Zero length alone empties ImageLead(); the bytes in Lead, Table and TableErrors stay as they
  // were.
  ImageState.LeadLength = 0;
}

Load RejectImage() {
  ReportBadImage(ImagePath);
  DosClose(ImageHandle);
  ImageHandle = kNoHandle;
  return Load::Refused;
}
