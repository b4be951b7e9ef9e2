#pragma once

// Whose each field of a photo's EXIF and XMP is. Tagging a photo replaces its EXIF and XMP
// segments with Kestry's own and carries every other segment over unchanged (a comment, IPTC,
// an ICC profile), so these fields are the ones at stake:
// - Kestry's own: the fields the EXIF and XMP writers write; the tagged photo gets them anew;
// - the camera's: what a camera records of the capture (its make, exposure, dates, maker
//   note), the record a writing program keeps of itself (its name, dates, document ids), and a
//   text field that cameras fill too (ImageDescription, Artist, Copyright, UserComment, an owner's
//   name) whose whole text is the photo's own Make or Model, the two together, a camera's path
//   of a photo under DCIM or the photo's own file name;
// - a person's: every other field with a value, whatever program a person used to add it and
//   however much it looks like a camera's text (a title "CAMERA 2", a keyword "v2.1", a
//   description "SONY DSC" or "C1 lens fogged" that shares words with the Make or Model).
// The in-place run refuses a photo holding a person's field, which it would lose, or a segment
// it cannot read, which may hold one; the re-check holds an export photo to Kestry's own fields
// as the run wrote them and lets the others be. Both read the photo through tag's EXIF and XMP
// readers and this one rule.

#include "tag/jpeg_segments.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

enum class FieldOwner : std::uint8_t { Kestry, Camera, Person };

struct PhotoField {
  std::string name;   // "Artist", "GPSLatitude", "dc:title" (an XMP name as its writer wrote it)
  std::string key;    // the same field whatever prefix or byte order another writer uses
  std::string value;  // as text; an XMP array or struct as the texts of its leaves
  FieldOwner owner = FieldOwner::Person;
  // A field cameras fill too (ImageDescription, Copyright, ...): a person's value there may be
  // a camera's default text just as well ("DIGITAL CAMERA"), and Kestry cannot tell which.
  bool cameras_fill = false;
  bool blank = false;  // no value anyone would miss: blank text, a rating of 0
};

// Every field of the EXIF and XMP segments among the photo's leading application segments
// (those tagging replaces), in the order found. A segment that its reader refuses gives none
// (unreadable_tag_segments names it). `photo_name` is the photo's own file name, which a field
// cameras fill may hold as the camera's text; with none, no text is taken for it.
[[nodiscard]] std::vector<PhotoField> photo_fields(ByteSpan jpeg, std::string_view photo_name = {});

// The EXIF and XMP segments among the photo's leading application segments that their readers
// refuse, each as its reader's reason ("EXIF: offset 9000 is past the TIFF stream", "XMP: no
// <x:xmpmeta> element"): fields they hold cannot be known, a person's among them.
[[nodiscard]] std::vector<std::string> unreadable_tag_segments(ByteSpan jpeg);

// The fields tagging the photo would lose: a person's, with a value. `photo_name` as for
// photo_fields.
[[nodiscard]] std::vector<PhotoField> fields_tagging_would_lose(ByteSpan jpeg,
                                                                std::string_view photo_name = {});

// The field for a message: its name and its value, quoted and shortened.
[[nodiscard]] std::string field_text(const PhotoField& field);

// Kestry's own fields that `now` does not hold as `written` holds them: held by one only, or
// with another value. Each named once, in the order of `written`, then of `now`.
[[nodiscard]] std::vector<std::string> changed_kestry_fields(ByteSpan written, ByteSpan now);

}  // namespace kestry
