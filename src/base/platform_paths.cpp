#include "base/platform.h"
#include "base/utf8.h"

#include <cstdint>

namespace kestry {
namespace {

enum class Kind : std::uint8_t { Root, CurDir, ParentDir, Name };

struct Component {
  Kind kind;
  std::string_view name;  // the bytes for Name; empty otherwise
  std::size_t offset;     // where the component starts in the path's text
  bool operator==(const Component& o) const { return kind == o.kind && name == o.name; }
};

// Walks a path's components front to back without allocating.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text) {}

  std::optional<Component> next() {
    if (at_ == 0 && !text_.empty() && text_[0] == '/') {
      at_ = skip_separators(0);
      started_ = true;
      rooted_ = true;
      return Component{Kind::Root, {}, 0};
    }
    while (at_ < text_.size()) {
      const std::size_t start = at_;
      std::size_t end = text_.find('/', start);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view name = text_.substr(start, end - start);
      at_ = skip_separators(end);
      const bool first = !started_;
      started_ = true;
      if (name == ".") {
        // Only a leading "." of a relative path counts; elsewhere it names nothing.
        if (first && !rooted_) return Component{Kind::CurDir, {}, start};
        continue;
      }
      if (name == "..") return Component{Kind::ParentDir, {}, start};
      return Component{Kind::Name, name, start};
    }
    return std::nullopt;
  }

 private:
  std::size_t skip_separators(std::size_t i) const {
    while (i < text_.size() && text_[i] == '/') ++i;
    return i;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool started_ = false;
  bool rooted_ = false;
};

std::vector<Component> all_components(std::string_view text) {
  std::vector<Component> out;
  Components walk(text);
  while (auto c = walk.next()) out.push_back(*c);
  return out;
}

std::strong_ordering compare_components(const Component& a, const Component& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  // Byte order: compare as unsigned bytes, which string_view's char_traits<char> does.
  const int c = a.name.compare(b.name);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Text of the components before `cut` (an offset where a component starts), without the
// separators and lone "." components that trail it.
std::string_view text_before(std::string_view text, std::size_t cut) {
  std::string_view head = text.substr(0, cut);
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
    if (head.size() >= 2 && head.ends_with("/.")) {
      head.remove_suffix(1);
      continue;
    }
    return head;
  }
}

}  // namespace

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  Components left(a.native());
  Components right(b.native());
  for (;;) {
    const auto l = left.next();
    const auto r = right.next();
    if (!l || !r) return static_cast<bool>(l) <=> static_cast<bool>(r);
    const auto order = compare_components(*l, *r);
    if (order != 0) return order;
  }
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  Components whole(path.native());
  Components head(prefix.native());
  for (;;) {
    const auto h = head.next();
    if (!h) return true;
    const auto w = whole.next();
    if (!w || !(*w == *h)) return false;
  }
}

std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
  const auto parts = all_components(path.native());
  if (parts.empty() || parts.back().kind != Kind::Name) return std::nullopt;
  return std::filesystem::path(std::string(parts.back().name));
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const auto parts = all_components(path.native());
  if (parts.empty() || parts.back().kind != Kind::Name) return std::nullopt;
  const std::string_view name = parts.back().name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path) {
  const auto parts = all_components(path.native());
  if (parts.empty() || parts.back().kind == Kind::Root) return std::nullopt;
  return std::filesystem::path(std::string(text_before(path.native(), parts.back().offset)));
}

std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);
  return canonical;
}

std::filesystem::path resolve_path(const std::filesystem::path& path,
                                   const std::filesystem::path& base) {
  if (path.empty()) return path;
  const std::filesystem::path absolute = path.native().front() == '/' ? path : base / path;
  const bool rooted = !absolute.empty() && absolute.native().front() == '/';

  // Walk the names the way the file system will when the path is used: a name that exists is
  // replaced by its canonical form at once, so a ".." after a link climbs out of the link's
  // target, not out of the folder holding the link ("out/L/../new" with L pointing into an
  // export lands inside the export, and must be judged there). Names below the deepest
  // existing folder cannot be links, so ".." among them folds by the text alone.
  std::filesystem::path current = rooted ? std::filesystem::path("/") : std::filesystem::path();
  std::size_t missing = 0;  // names at the end of `current` that do not exist
  for (const Component& c : all_components(absolute.native())) {
    if (c.kind == Kind::Name) {
      std::filesystem::path next = current / c.name;
      if (missing == 0) {
        std::error_code error;
        std::filesystem::path canonical = std::filesystem::canonical(next, error);
        if (!error) {
          current = std::move(canonical);
          continue;
        }
      }
      current = std::move(next);
      ++missing;
    } else if (c.kind == Kind::ParentDir) {
      if (missing > 0) {
        current = current.parent_path();
        --missing;
      } else if (current.has_relative_path()) {
        current = current.parent_path();
      } else if (!rooted) {
        current /= "..";
      }
    }
  }
  return current;
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return path;
  return resolve_path(path, current);
}

std::filesystem::path absolute_lexically(const std::filesystem::path& path,
                                         const std::filesystem::path& base) {
  if (path.empty()) return path;
  const std::filesystem::path whole = path.native().front() == '/' ? path : base / path;
  std::vector<std::string> names;  // a name may be a kept ".." after a link that leads nowhere
  bool rooted = false;
  std::size_t climbs = 0;  // leading ".." of a relative result
  const auto text_of = [&] {
    std::string text = rooted ? "/" : "";
    for (std::size_t i = 0; i < climbs; ++i) text += text.empty() || text == "/" ? ".." : "/..";
    for (const std::string& name : names) {
      if (!text.empty() && text.back() != '/') text += '/';
      text += name;
    }
    return text;
  };
  for (const Component& c : all_components(whole.native())) {
    if (c.kind == Kind::Root) {
      rooted = true;
    } else if (c.kind == Kind::Name) {
      names.emplace_back(c.name);
    } else if (c.kind == Kind::ParentDir) {
      if (names.empty()) {
        if (!rooted) ++climbs;
        continue;
      }
      if (names.back() == "..") {
        names.emplace_back("..");
        continue;
      }
      // The kernel takes ".." after a link from the link's target, so "today/.." names the
      // folder above wherever `today` leads, not the folder holding `today`. There the link is
      // resolved; every other name keeps its spelling.
      const std::filesystem::path here = text_of();
      std::error_code ec;
      if (std::filesystem::symlink_status(here, ec).type() == std::filesystem::file_type::symlink) {
        const std::filesystem::path target = std::filesystem::canonical(here, ec);
        if (ec) {
          // A link that leads nowhere: the path names nothing the kernel could read, so the
          // record keeps it as typed.
          names.emplace_back("..");
          continue;
        }
        names.clear();
        climbs = 0;
        rooted = false;
        for (const Component& t : all_components(target.native())) {
          if (t.kind == Kind::Root) rooted = true;
          if (t.kind == Kind::Name) names.emplace_back(t.name);
        }
      }
      if (!names.empty()) names.pop_back();
    }
  }
  const std::string text = text_of();
  return text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
}

std::filesystem::path absolute_lexically(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return absolute_lexically(path, error ? std::filesystem::path() : current);
}

}  // namespace kestry
