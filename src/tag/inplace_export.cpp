#include "tag/inplace_export.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "georef/frame_values.h"
#include "tag/exif_reader.h"
#include "tag/xmp_reader.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The most photos a refusal names; the others are counted.
constexpr std::size_t NAMED_PHOTOS = 5;

void add_once(std::vector<std::string>& fields, std::string_view field) {
  if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
    fields.emplace_back(field);
  }
}

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(std::string_view(" \t\r\n\0", 5)) == std::string_view::npos;
}

// Whether an EXIF value holds anything a person wrote: text that is not blank (ASCII, or the
// UCS-2 bytes of an XP tag), a rating that is not 0, a comment with a character other than NUL
// or space past its eight-byte character code.
enum class ExifKind : std::uint8_t { Text, Rating, Comment };

bool exif_value_set(const ExifValue& value, ExifKind kind) {
  if (const auto* ascii = std::get_if<ExifAscii>(&value)) return !is_blank_text(ascii->text);
  if (const auto* numbers = std::get_if<ExifIntegers>(&value)) {
    return std::any_of(numbers->values.begin(), numbers->values.end(), [&](std::int64_t v) {
      return v != 0 && (kind == ExifKind::Rating || v != ' ');
    });
  }
  if (const auto* bytes = std::get_if<ExifUndefined>(&value)) {
    const std::size_t skip = kind == ExifKind::Comment ? 8 : 0;
    return std::any_of(
        bytes->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(skip, bytes->bytes.size())),
        bytes->bytes.end(),
        [](std::uint8_t b) { return b != 0 && b != ' '; });
  }
  return false;
}

void exif_person_fields(ByteSpan payload, std::vector<std::string>& fields) {
  const ByteSpan tiff = payload.subspan(EXIF_APP1_ID.size());
  if (tiff.size() < 8 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return;
  const bool big_endian = tiff[0] == 'M';
  auto u32 = [&](std::size_t at) {
    return big_endian ? (std::uint32_t{tiff[at]} << 24) | (std::uint32_t{tiff[at + 1]} << 16) |
                            (std::uint32_t{tiff[at + 2]} << 8) | tiff[at + 3]
                      : (std::uint32_t{tiff[at + 3]} << 24) | (std::uint32_t{tiff[at + 2]} << 16) |
                            (std::uint32_t{tiff[at + 1]} << 8) | tiff[at];
  };
  const auto ifd0 = read_exif_ifd(tiff, big_endian, u32(4));
  if (!ifd0) return;
  struct Field {
    std::uint16_t tag;
    std::string_view name;
    ExifKind kind;
  };
  static constexpr Field IFD0_FIELDS[] = {
      {0x013B, "Artist", ExifKind::Text},
      {0x8298, "Copyright", ExifKind::Text},
      {0x010E, "ImageDescription", ExifKind::Text},
      {0x9C9D, "XPAuthor", ExifKind::Text},
      {0x9C9C, "XPComment", ExifKind::Text},
      {0x9C9E, "XPKeywords", ExifKind::Text},
      {0x4746, "Rating", ExifKind::Rating},
      {0x4749, "RatingPercent", ExifKind::Rating},
  };
  for (const Field& field : IFD0_FIELDS) {
    const auto it = ifd0->find(field.tag);
    if (it != ifd0->end() && exif_value_set(it->second, field.kind)) {
      add_once(fields, field.name);
    }
  }
  const auto pointer = ifd0->find(0x8769);
  if (pointer == ifd0->end()) return;
  const auto* offset = std::get_if<ExifIntegers>(&pointer->second);
  if (offset == nullptr || offset->values.size() != 1) return;
  const auto exif_ifd =
      read_exif_ifd(tiff, big_endian, static_cast<std::uint32_t>(offset->values[0]));
  if (!exif_ifd) return;
  // UserComment opens with an eight-byte character code ("ASCII\0\0\0", "UNICODE\0").
  const auto comment = exif_ifd->find(0x9286);
  if (comment != exif_ifd->end() && exif_value_set(comment->second, ExifKind::Comment)) {
    add_once(fields, "UserComment");
  }
}

struct XmpField {
  std::string_view uri;
  std::string_view local;
  std::string_view name;
};

constexpr std::string_view DC = "http://purl.org/dc/elements/1.1/";
constexpr XmpField XMP_FIELDS[] = {
    {DC, "creator", "dc:creator"},
    {DC, "rights", "dc:rights"},
    {DC, "description", "dc:description"},
    {DC, "subject", "dc:subject"},
    {"http://ns.adobe.com/xap/1.0/", "Rating", "xmp:Rating"},
    {"http://ns.adobe.com/exif/1.0/", "UserComment", "exif:UserComment"},
    {"http://ns.adobe.com/tiff/1.0/", "Artist", "tiff:Artist"},
    {"http://ns.adobe.com/tiff/1.0/", "Copyright", "tiff:Copyright"},
    {"http://ns.adobe.com/tiff/1.0/", "ImageDescription", "tiff:ImageDescription"},
};

bool is_rating(std::string_view name) { return name.ends_with("Rating"); }

bool xmp_value_set(std::string_view name, std::string_view value) {
  if (is_blank_text(value)) return false;
  return !is_rating(name) || value.find_first_not_of(" 0") != std::string_view::npos;
}

// The field a qualified XML name stands for, by the namespace its prefix was declared with.
const XmpField* xmp_field(std::string_view qualified,
                          const std::vector<std::pair<std::string, std::string>>& prefixes) {
  const std::size_t colon = qualified.find(':');
  if (colon == std::string_view::npos) return nullptr;
  const std::string_view prefix = qualified.substr(0, colon);
  const std::string_view local = qualified.substr(colon + 1);
  // The latest declaration of a prefix holds; packets declare each once in practice.
  const auto declared = std::find_if(
      prefixes.rbegin(), prefixes.rend(), [&](const auto& p) { return p.first == prefix; });
  if (declared == prefixes.rend()) return nullptr;
  for (const XmpField& field : XMP_FIELDS) {
    if (field.uri == declared->second && field.local == local) return &field;
  }
  return nullptr;
}

void xmp_person_fields(ByteSpan payload, std::vector<std::string>& fields) {
  const ByteSpan packet_bytes = payload.subspan(XMP_APP1_ID.size());
  const std::string_view packet(reinterpret_cast<const char*>(packet_bytes.data()),
                                packet_bytes.size());
  const std::size_t open = packet.find("<x:xmpmeta");
  constexpr std::string_view CLOSE = "</x:xmpmeta>";
  const std::size_t close = packet.rfind(CLOSE);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  const std::string_view region = packet.substr(open, close + CLOSE.size() - open);
  xml::XmlTokenizer tokenizer(region);
  std::vector<std::pair<std::string, std::string>> prefixes;
  const XmpField* watched = nullptr;  // an element field whose text is being looked for
  std::size_t watched_depth = 0;
  std::string watched_text;
  for (;;) {
    auto event = tokenizer.next();
    if (!event || event->kind == xml::XmlEventKind::Eof) return;
    if (event->kind == xml::XmlEventKind::Text && watched != nullptr) {
      watched_text.append(event->text);
      if (xmp_value_set(watched->name, watched_text)) {
        add_once(fields, watched->name);
        watched = nullptr;
      }
      continue;
    }
    if (event->kind == xml::XmlEventKind::EndTag) {
      if (watched != nullptr && tokenizer.depth() < watched_depth) watched = nullptr;
      continue;
    }
    if (event->kind != xml::XmlEventKind::StartTag && event->kind != xml::XmlEventKind::EmptyTag) {
      continue;
    }
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    xml::XmlAttributeReader reader(region, *event);
    for (;;) {
      auto attribute = reader.next();
      if (!attribute) return;
      if (!*attribute) break;
      const std::string_view name = (*attribute)->name;
      if (name.starts_with("xmlns:")) {
        prefixes.emplace_back(std::string(name.substr(6)), std::string((*attribute)->raw_value));
      } else {
        attributes.emplace_back(name, (*attribute)->raw_value);
      }
    }
    for (const auto& [name, raw] : attributes) {
      const XmpField* field = xmp_field(name, prefixes);
      if (field == nullptr) continue;
      const auto value = xml::unescape(raw);
      if (value && xmp_value_set(field->name, *value)) add_once(fields, field->name);
    }
    if (event->kind == xml::XmlEventKind::StartTag && watched == nullptr) {
      watched = xmp_field(event->name, prefixes);
      watched_depth = tokenizer.depth();
      watched_text.clear();
    }
  }
}

// The photo's head up to the end of its leading application segments, or as much of it as
// there is.
std::expected<FileBytes, std::error_code> read_leading_run(const fs::path& photo) {
  constexpr std::size_t LIMITS[] = {
      std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20};
  std::expected<FileBytes, std::error_code> bytes;
  for (const std::size_t limit : LIMITS) {
    bytes = read_file_prefix(photo, limit);
    if (!bytes || bytes->size() < limit || leading_appn_run_end(*bytes)) return bytes;
  }
  return bytes;
}

// "Camera1/0001.jpg, Camera1/0002.jpg (Artist, dc:description) and 3 more".
std::string name_photos(const std::vector<std::string>& photos) {
  std::string text;
  for (std::size_t i = 0; i < photos.size() && i < NAMED_PHOTOS; ++i) {
    if (i > 0) text += ", ";
    text += photos[i];
  }
  if (photos.size() > NAMED_PHOTOS)
    text += fmt::format(" and {} more", photos.size() - NAMED_PHOTOS);
  return text;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// What stands against rewriting one photo in place; all empty when nothing does.
struct PhotoFinding {
  std::string link;        // the link's target, when the photo is a link
  bool read_only = false;  // marked read-only, or this user may not write it
  bool other_owner = false;
  std::vector<std::string> fields;
};

bool may_write(const fs::path& photo, const struct stat& info) {
  if ((info.st_mode & 0222) == 0) return false;
  return ::geteuid() == 0 || ::access(photo.c_str(), W_OK) == 0;
}

Result<PhotoFinding> look_at_photo(const fs::path& photo) {
  PhotoFinding finding;
  struct stat info {};
  if (::lstat(photo.c_str(), &info) != 0) {
    // A photo that is not there is reported when the job reads it.
    if (errno == ENOENT || errno == ENOTDIR) return finding;
    return fail(ToolError::Io{photo, {errno, std::system_category()}});
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(photo, ec);
    finding.link = ec ? std::string("?") : display_path(target);
    return finding;
  }
  if (!S_ISREG(info.st_mode)) return finding;  // the job refuses what is no regular file
  finding.read_only = !may_write(photo, info);
  finding.other_owner = ::geteuid() != 0 && info.st_uid != ::geteuid();
  auto head = read_leading_run(photo);
  if (!head) return fail(ToolError::Io{photo, head.error()});
  finding.fields = person_fields(*head);
  return finding;
}

}  // namespace

std::vector<std::string> person_fields(ByteSpan jpeg) {
  std::vector<std::string> fields;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return fields;
  for (std::size_t p = 2;;) {
    const auto segment = walk_jpeg_segment(jpeg, p);
    if (!segment || !is_app_marker(segment->marker)) break;
    if (segment->marker == 0xE1) {
      const ByteSpan payload =
          jpeg.subspan(segment->payload_start, segment->end - segment->payload_start);
      if (starts_with(payload, EXIF_APP1_ID)) {
        exif_person_fields(payload, fields);
      } else if (starts_with(payload, XMP_APP1_ID)) {
        xmp_person_fields(payload, fields);
      }
    }
    p = segment->next;
  }
  return fields;
}

Result<void> check_export_writable(const fs::path& export_dir) {
  for (const std::string_view camera : {"Camera1", "Camera2"}) {
    const fs::path folder = export_dir / camera;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (::access(folder.c_str(), W_OK | X_OK) == 0) continue;
    const std::error_code error{errno, std::system_category()};
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: the export {} may not be written ({}: {}), and tagging in place "
        "writes each photo's tagged version beside it in {}/ and renames it over the photo. Use "
        "--images copy, which writes tagged copies into --out and never writes into the export",
        display_path(export_dir),
        display_path(folder),
        os_error_text(error),
        camera)});
  }
  return {};
}

Result<void> check_photos_for_in_place(const Project& project) {
  auto findings = parallel_map(project.frames.size(), [&](std::size_t i) {
    return look_at_photo(frame_image_path(project.export_dir, project.frames[i]));
  });
  if (!findings) return std::unexpected(std::move(findings.error()));
  std::vector<std::string> links;
  std::vector<std::string> read_only;
  std::vector<std::string> other_owner;
  std::vector<std::string> with_fields;
  for (std::size_t i = 0; i < findings->size(); ++i) {
    const PhotoFinding& f = (*findings)[i];
    const std::string photo = display_path(frame_image_path(project.export_dir, project.frames[i]));
    if (!f.link.empty()) links.push_back(fmt::format("{} (a link to {})", photo, f.link));
    if (f.read_only) read_only.push_back(photo);
    if (f.other_owner) other_owner.push_back(photo);
    if (!f.fields.empty())
      with_fields.push_back(fmt::format("{} ({})", photo, join(f.fields, ", ")));
  }
  auto count = [](const std::vector<std::string>& photos) {
    return photos.size() == 1 ? std::string("1 photo") : fmt::format("{} photos", photos.size());
  };
  if (!links.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} a link, not the photo itself: {}. Tagging in "
        "place would put a plain file where the link stands and leave the file it leads to "
        "untagged. Use --images copy, which reads the photos through their links and never "
        "writes into the export, or put the photos themselves in the export",
        count(links),
        links.size() == 1 ? "is" : "are",
        name_photos(links))});
  }
  if (!read_only.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} marked read-only, or this user may not write "
        "{}: {}. Tagging in place would replace {} all the same. Use --images copy, which never "
        "writes into the export, or make the photos writable if they are to be tagged",
        count(read_only),
        read_only.size() == 1 ? "is" : "are",
        read_only.size() == 1 ? "it" : "them",
        name_photos(read_only),
        read_only.size() == 1 ? "it" : "them")});
  }
  if (!other_owner.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} owned by another user: {}. Tagging in place "
        "writes a new file in each photo's place, which would be this user's. Use --images "
        "copy, which never writes into the export, or run as the photos' owner",
        count(other_owner),
        other_owner.size() == 1 ? "is" : "are",
        name_photos(other_owner))});
  }
  if (!with_fields.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} fields that a person adds and the tagged photo "
        "does not carry: {}. Tagging in place replaces a photo's EXIF and XMP with Kestry's "
        "own, so those fields would be lost for good. Use --images copy, which writes tagged "
        "copies into --out and leaves the export's photos as they are",
        count(with_fields),
        with_fields.size() == 1 ? "holds" : "hold",
        name_photos(with_fields))});
  }
  return {};
}

}  // namespace kestry
