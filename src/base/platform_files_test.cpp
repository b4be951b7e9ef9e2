/*
 * Checks the kestry file helpers against a real file system: temporary names, atomic and synced
 * writes, copies, hard links, clones and the opening of input files. Most tests make a ScratchDir,
 * put plain files into it with the standard streams, call the helper, and then read contents,
 * permissions and folder listings back by independent means. Hard links made beforehand show
 * whether a helper replaced a folder entry or wrote into the old file. A sorted listing at the end
 * of many tests catches temporary files left behind. The helpers report failure through an error
 * code or an expected-like result, and both the success and the error paths are exercised.
 */
#include "base/fifo_test_support.h"
#include "base/socket_test_support.h"
#include "base/platform.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Owns one fresh folder for the length of a test. Declared as a local variable, it is removed even
// when a failed ASSERT returns from the test early.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& under = fs::temp_directory_path()) {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern has to
    // be a writable string, and after the call it holds the real path.
    std::string pattern = (under / "kestry-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    // The error code overloads keep the destructor from throwing. Owner rights are added to the
    // top folder first, since entries cannot be removed from a folder without write permission.
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary until the end of the stream, without asking for the size first, so it also works
// on procfs files. A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites an existing file in place, so other hard links to it see the new bytes
// too. The temporary stream closes at the end of the statement, which flushes the data before the
// next step looks at it.
void write_plain(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// Directory order is unspecified, so the names are sorted by byte value to compare with a fixed
// list. Names with a leading dot are included, which is how a forgotten temporary file would show.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Byte i is (i * 131 + i / 7) mod 256: 0 gives 0, 1 gives 131, 7 gives 918 mod 256 = 150. The i /
// 7 term stretches the period from 256 to 1792 bytes, so a block misplaced by 4096 bytes or by a
// mebibyte does not match by accident.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// The name is a dot, the target's file name, ".kestry-", the process id, a dash, a counter and
// ".tmp", placed in the target's own folder so that a later rename stays on one file system.
TEST(PlatformFiles, TempPathBeside) {
  const std::string pid = std::to_string(::getpid());
  const fs::path first = temp_path_beside("export/Camera1/000123.jpg", "image");
  const std::string prefix = "export/Camera1/.000123.jpg.kestry-" + pid + "-";
  ASSERT_TRUE(first.native().starts_with(prefix)) << first;
  ASSERT_TRUE(first.native().ends_with(".tmp")) << first;
  // Cuts the counter out between the prefix and the four characters of ".tmp". If it reads 7, the
  // next call must give 8, so nothing else may take a name between the two calls.
  const std::string number =
      first.native().substr(prefix.size(), first.native().size() - prefix.size() - 4);
  const fs::path second = temp_path_beside("export/Camera1/000123.jpg", "image");
  EXPECT_EQ(second.native(), prefix + std::to_string(std::stoull(number) + 1) + ".tmp");

  // No folder: beside in the current folder; no file name: the fallback name.
  EXPECT_TRUE(temp_path_beside("x").native().starts_with(".x.kestry-"));
  // A trailing slash still leaves a usable name, "out", so the fallback passed here must not
  // appear.
  EXPECT_TRUE(temp_path_beside("out/", "image").native().starts_with(".out.kestry-"));
  EXPECT_TRUE(temp_path_beside("/", "image").native().starts_with(".image.kestry-"));
  // A name that is not UTF-8 is written with U+FFFD.
  EXPECT_TRUE(temp_path_beside("d/a\xff"
                               "b")
                  .native()
                  .starts_with("d/.a\xef\xbf\xbd"
                               "b.kestry-"));

  // Names are unique across threads.
  std::vector<std::vector<std::string>> taken(8);
  std::vector<std::thread> threads;
  // Each thread appends to its own list, so the lists need no lock. The outer vector has its full
  // size before the first thread starts, which keeps the captured references valid.
  for (auto& list : taken) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(temp_path_beside("f").native());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  for (const auto& list : taken) unique.insert(list.begin(), list.end());
  // 8 threads times 1000 names. A name handed out twice would collapse in the set and make it
  // smaller.
  EXPECT_EQ(unique.size(), 8000u);
}

// Parsing is the inverse of temp_path_beside: it recovers the target name and the process id, and
// the id then tells whether the process that took the name is still running.
TEST(PlatformFiles, TempFileNameParse) {
  // A name temp_path_beside gave reads back to its target and this process.
  const std::string taken = temp_path_beside("out/surface/cloud.las").filename().native();
  const auto own = parse_temp_file_name(taken);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->target, "cloud.las");
  EXPECT_EQ(own->pid, ::getpid());
  EXPECT_TRUE(process_alive(own->pid));

  // An empty target means the name must be refused; pid is then not compared.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> target;
    std::int64_t pid;
  };
  // The second row holds ".kestry-" twice, and the last one counts, so the target keeps its own
  // "kestry-" start. The third loses just one leading dot. The refused rows lack a counter, a
  // process id, a target or the leading dot, have a stray character, or carry a 20-digit id, which
  // does not fit in 64 bits.
  const Case cases[] = {
      {".a.kestry-12-3.tmp", "a", 12},
      {".kestry-manifest.json.kestry-9-0.tmp", "kestry-manifest.json", 9},
      {"..hidden.kestry-1-2.tmp", ".hidden", 1},
      {".a.kestry-12-.tmp", std::nullopt, 0},
      {".a.kestry--3.tmp", std::nullopt, 0},
      {".a.kestry-1x-3.tmp", std::nullopt, 0},
      {".kestry-12-3.tmp", std::nullopt, 0},
      {"a.kestry-12-3.tmp", std::nullopt, 0},
      {".a.kestry-12-3.tmp~", std::nullopt, 0},
      {".a.kestry-99999999999999999999-3.tmp", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_temp_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.target.has_value());
    // Both sides are empty here, so neither may be dereferenced.
    if (!parsed) continue;
    EXPECT_EQ(parsed->target, *c.target);
    EXPECT_EQ(parsed->pid, c.pid);
  }

  // A child that has ended and been reaped is no longer a running process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves the child at once, without running exit handlers or flushing stdio buffers copied
  // from the parent, and keeps it from going on with the remaining tests.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until it is reaped, an ended child stays in the process table as a zombie and its id still
  // answers to signals, so the wait has to come before the check.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_alive(child));
  // To kill(2), 0 and -1 name groups of processes rather than one process, so neither may count as
  // a live owner.
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
}

TEST(PlatformFiles, AtomicWriteCreatesAndReplaces) {
  ScratchDir dir;
  const fs::path target = dir.path() / "kestry-manifest.json";
  // The result is a std::error_code, which is true on failure, so ASSERT_FALSE asks for success.
  ASSERT_FALSE(write_file_atomic(target, std::string_view("{\n  \"a\": 1\n}")));
  EXPECT_EQ(read_all(target), "{\n  \"a\": 1\n}");

  // Replacing keeps the old file's permissions, replaces the content whole, and leaves a hard
  // link to the old file with the old content (the entry is replaced, not written through).
  ::chmod(target.c_str(), 0640);
  // The second name keeps the old file reachable after the replacement, so its content can still
  // be checked.
  ASSERT_EQ(::link(target.c_str(), (dir.path() / "old-link").c_str()), 0);
  ASSERT_FALSE(write_file_atomic(target, std::string_view("new")));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(dir.path() / "old-link"), "{\n  \"a\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports in the same field. A new file under the
  // common umask 022 would have 0644, so 0640 shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Empty content is a valid write and has to replace "new" with a file of no bytes.
  ASSERT_FALSE(write_file_atomic(target, std::string_view("")));
  EXPECT_EQ(read_all(target), "");
  // 3 MiB plus 5 is 3145733 bytes, large and not a whole number of blocks, so a lost last piece
  // would be noticed.
  const std::string big = pattern_bytes(3 * 1024 * 1024 + 5);
  ASSERT_FALSE(write_file_atomic(target, big));
  EXPECT_EQ(read_all(target), big);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kestry-manifest.json", "old-link"}));
}

TEST(PlatformFiles, AtomicWriteFailureLeavesNothingBehind) {
  ScratchDir dir;
  // A folder where the file should go: the rename fails, the temporary file goes.
  fs::create_directory(dir.path() / "taken");
  // The file inside makes the folder non-empty and shows afterwards that its content was not
  // touched.
  write_plain(dir.path() / "taken" / "inside", "keep");
  const std::error_code over_folder =
      write_file_atomic(dir.path() / "taken", std::string_view("x"));
  EXPECT_TRUE(over_folder);
  EXPECT_EQ(read_all(dir.path() / "taken" / "inside"), "keep");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"taken"}));

  // A missing folder: nothing is created.
  EXPECT_EQ(write_file_atomic(dir.path() / "missing" / "f", std::string_view("x")),
            std::errc::no_such_file_or_directory);
  // The failed call must not have created the missing parent folder either.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"taken"}));

  // A path without a file name.
  EXPECT_TRUE(write_file_atomic(dir.path() / "..", std::string_view("x")));

  // Root passes the permission checks, so the expected refusal would not come.
  if (::geteuid() != 0) {
    // A read-only folder: the old file stays as it was.
    write_plain(dir.path() / "taken" / "old", "old");
    // Read and execute still allow lookups and reads inside the folder, but no new entries. The
    // file itself stays writable, so the refusal shows that the helper needs a new entry and does
    // not fall back to writing in place. The old file must be made before this line.
    fs::permissions(dir.path() / "taken", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(write_file_atomic(dir.path() / "taken" / "old", std::string_view("new")),
              std::errc::permission_denied);
    EXPECT_EQ(read_all(dir.path() / "taken" / "old"), "old");
  }
}

TEST(PlatformFiles, ReplaceAfterCheckingTheTemporaryFile) {
  // The in-place protocol: temporary file beside the source, read back, then rename.
  ScratchDir dir;
  const fs::path source = dir.path() / "000123.jpg";
  write_plain(source, "untagged");
  ::chmod(source.c_str(), 0604);
  // This link holds on to the untagged file, to tell a replaced entry from rewritten content.
  ASSERT_EQ(::link(source.c_str(), (dir.path() / "earlier-link").c_str()), 0);

  const std::string tagged = "tagged bytes";
  // The first of the two steps writes and returns the temporary path but leaves the source alone,
  // so a caller can check the bytes and give up without harm.
  const auto temp = write_temp_beside(
      source,
      std::span(reinterpret_cast<const std::uint8_t*>(tagged.data()), tagged.size()),
      "image");
  ASSERT_TRUE(temp.has_value()) << temp.error().message();
  EXPECT_EQ(temp->parent_path(), dir.path());
  EXPECT_TRUE(temp->filename().native().starts_with(".000123.jpg.kestry-")) << *temp;
  EXPECT_EQ(read_all(*temp), tagged);
  EXPECT_EQ(read_all(source), "untagged");
  struct stat st {};
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  // The rename brings the temporary file's own mode along, so the source's permissions must
  // already be on it at this point.
  EXPECT_EQ(st.st_mode & 0777, 0604u);

  // The second step: the temporary name disappears and the source name now leads to the new file.
  ASSERT_FALSE(rename_synced(*temp, source));
  EXPECT_EQ(read_all(source), tagged);
  EXPECT_EQ(read_all(dir.path() / "earlier-link"), "untagged");  // a new file, not rewritten
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"000123.jpg", "earlier-link"}));

  EXPECT_EQ(write_temp_beside(dir.path() / "missing" / "x.jpg", {}).error(),
            std::errc::no_such_file_or_directory);
  // With no temporary file to move, the rename fails and the source must keep its tagged content.
  EXPECT_EQ(rename_synced(dir.path() / "missing", source), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_all(source), tagged);
}

TEST(PlatformFiles, LargeTemporaryFilesKeepEveryByte) {
  // Megabytes go to the disk in aligned blocks past the page cache and the last partial block
  // through it: every size around those edges, from memory at any alignment, on the test
  // folder's file system and on a memory file system.
  std::vector<fs::path> folders = {fs::temp_directory_path()};
  // The memory file system is tried only where it exists and is writable; otherwise the temporary
  // folder alone is covered.
  if (::access("/dev/shm", W_OK) == 0) folders.emplace_back("/dev/shm");
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // Room for the largest size, 5 MiB + 4096, read from an offset of 1.
  const std::string bytes = pattern_bytes(5 * MIB + 4096 + 1);
  for (const auto& under : folders) {
    ScratchDir dir(under);
    // The sizes lie one byte below, at and one byte above 2 MiB, then one byte short of a whole
    // 4096-byte block at the end, then on whole blocks with no partial one left over.
    for (const std::size_t size :
         {2 * MIB - 1, 2 * MIB, 2 * MIB + 1, 3 * MIB + 4095, 5 * MIB + 4096}) {
      // Of two neighbouring addresses at least one is odd, so one of the two rounds starts from
      // memory that fits no block alignment.
      for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(under.string() + " " + std::to_string(size) + " +" + std::to_string(shift));
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + shift, size);
        const auto temp = write_temp_beside(dir.path() / "photo.jpg", data);
        ASSERT_TRUE(temp.has_value()) << temp.error().message();
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
        // mismatch.
        EXPECT_TRUE(read_all(*temp) == bytes.substr(shift, size));
        // Each round gets a new temporary name, so without the removal the files would pile up, in
        // memory on /dev/shm.
        fs::remove(*temp);
      }
    }
  }
}

TEST(PlatformFiles, UnsyncedTemporaryFilesKeepEveryByteOnceSynced) {
  // The photos of a package go through the page cache and are forced to the disk later, one
  // by one: what the later call forces is every byte written, at any size.
  std::vector<fs::path> folders = {fs::temp_directory_path()};
  if (::access("/dev/shm", W_OK) == 0) folders.emplace_back("/dev/shm");
  const std::string bytes = pattern_bytes((std::size_t{3} << 20) + 1);
  for (const auto& under : folders) {
    ScratchDir dir(under);
    // Nothing, a single byte, and 3 MiB + 1: the empty file must be created and synced as well.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, bytes.size()}) {
      SCOPED_TRACE(under.string() + " " + std::to_string(size));
      const auto temp = write_temp_beside_unsynced(
          dir.path() / "photo.jpg",
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), size));
      ASSERT_TRUE(temp.has_value()) << temp.error().message();
      EXPECT_TRUE(temp->filename().native().starts_with(".photo.jpg.kestry-")) << *temp;
      // Takes the path, not a descriptor, so the sync can come long after the write returned.
      EXPECT_FALSE(sync_file_data(*temp));
      EXPECT_TRUE(read_all(*temp) == bytes.substr(0, size));
      fs::remove(*temp);
    }
    EXPECT_EQ(write_temp_beside_unsynced(dir.path() / "missing" / "x.jpg", {}).error(),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(sync_file_data(dir.path() / "missing"), std::errc::no_such_file_or_directory);
    // The loop removed its own files, so whatever is listed here would come from the two failed
    // calls.
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(PlatformFiles, ATailCopiedFromItsFileIsTheTailInHand) {
  // A tagged photo is a new head and the source photo's tail: the kernel copies the tail from
  // the source file, and whatever becomes of that file, the copy holds the bytes in hand.
  ScratchDir dir;
  const std::string source = pattern_bytes((std::size_t{2} << 20) + 37);
  // The source's first 1000 bytes are replaced by a 333-byte head, so byte 1000 of the source
  // lands at byte 333 of the result and the two offsets differ. The tail is 2097189 - 1000 =
  // 2096189 bytes long, the whole result 2096522.
  const std::size_t run_end = 1000;
  const std::string head(333, 'H');
  const std::string wanted = head + source.substr(run_end);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(wanted.data()),
                                            wanted.size());
  // Apart from Unchanged, each case makes the tail description unfit for copying. The expected
  // result stays the same throughout: the bytes in memory decide, and the file is merely a quicker
  // way to the same tail.
  enum class Source { Unchanged, RewrittenSameSize, CutShort, NotOpen, TailPastTheBytes };
  for (const Source change : {Source::Unchanged,
                              Source::RewrittenSameSize,
                              Source::CutShort,
                              Source::NotOpen,
                              Source::TailPastTheBytes}) {
    SCOPED_TRACE(static_cast<int>(change));
    const fs::path photo = dir.path() / "source.jpg";
    // Restores the full source in each round, as the round before may have rewritten or cut it.
    write_plain(photo, source);
    UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    // Taken before the file is changed below, so that the stamp describes the state the bytes in
    // hand came from.
    const auto stamp = file_stamp(fd.get());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, source.size());
    TailInFile tail{fd.get(), *stamp, run_end, head.size()};
    if (change == Source::RewrittenSameSize) {
      // Reversing keeps the length, so the size alone cannot reveal the change.
      std::string other = source;
      std::reverse(other.begin(), other.end());
      // File times advance in coarse kernel ticks; the pause lets the rewrite get a modification
      // time different from the stamped one.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Adding std::ios::in opens the existing file without truncating it, so it keeps its size
      // all through the rewrite.
      std::ofstream(photo, std::ios::binary | std::ios::in) << other;
    } else if (change == Source::CutShort) {
      // The cut lies behind the start of the tail: 4000 of its bytes are still there, so a copy
      // would begin well and then run short.
      ASSERT_EQ(::truncate(photo.c_str(), 5000), 0);
    } else if (change == Source::NotOpen) {
      // Just the number in tail changes; fd still holds the open file.
      tail.fd = -1;
    } else if (change == Source::TailPastTheBytes) {
      // Ten bytes beyond the end of wanted, so no part of the bytes in hand corresponds to such a
      // tail.
      tail.from = wanted.size() + 10;
    }
    const auto temp = write_temp_beside_unsynced(dir.path() / "C1_1.jpg", bytes, tail);
    ASSERT_TRUE(temp.has_value()) << temp.error().message();
    EXPECT_TRUE(read_all(*temp) == wanted);
    fs::remove(*temp);
  }
}

TEST(PlatformFiles, WriteFileSyncedTruncates) {
  ScratchDir dir;
  const fs::path file = dir.path() / "f.tmp";
  // 25 bytes against the 5 written next. Without truncation the file would read "shorth longer old
  // content".
  write_plain(file, "a much longer old content");
  const std::string bytes = "short";
  ASSERT_FALSE(write_file_synced(
      file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(read_all(file), "short");
  EXPECT_FALSE(sync_folder(dir.path()));
  // Errors from the folder and from the file below it must reach the caller rather than be
  // swallowed.
  EXPECT_TRUE(sync_folder(dir.path() / "missing"));
  EXPECT_TRUE(write_file_synced(dir.path() / "missing" / "f", {}));
}

TEST(PlatformFiles, CopyCountsBytes) {
  ScratchDir dir;
  // The destination stays between rounds, so the first copy creates it and the later ones replace
  // it. The empty file shows that a count of 0 is a success, not an error.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern_bytes(size);
    write_plain(dir.path() / "src", bytes);
    const auto copied = copy_file_counted(dir.path() / "src", dir.path() / "dst");
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    EXPECT_EQ(*copied, size);
    EXPECT_EQ(read_all(dir.path() / "dst"), bytes);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(PlatformFiles, CopyReplacesWithoutWritingThroughALink) {
  ScratchDir dir;
  write_plain(dir.path() / "export.jpg", "the export's photo");
  write_plain(dir.path() / "new.jpg", "new bytes");
  // The destination starts as a second name of the export's photo. Opening it for writing would
  // overwrite that photo, so the copy has to put a new file in its place.
  ASSERT_EQ(::link((dir.path() / "export.jpg").c_str(), (dir.path() / "dst.jpg").c_str()), 0);
  const auto copied = copy_file_counted(dir.path() / "new.jpg", dir.path() / "dst.jpg");
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(read_all(dir.path() / "dst.jpg"), "new bytes");
  EXPECT_EQ(read_all(dir.path() / "export.jpg"), "the export's photo");

  // Copying a file onto itself keeps its content.
  const auto self = copy_file_counted(dir.path() / "new.jpg", dir.path() / "new.jpg");
  // Truncating the destination before reading would empty the file here, as both names are the
  // same.
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(read_all(dir.path() / "new.jpg"), "new bytes");
}

TEST(PlatformFiles, CopyThroughTheReadLoop) {
  // procfs files report no size and copy_file_range copies nothing from them: the plain read
  // loop has to take over.
  ScratchDir dir;
  // Read to its end through a stream, this gives the true length, which stat does not report for
  // procfs.
  const std::string expected = read_all("/proc/version");
  ASSERT_FALSE(expected.empty());
  const auto copied = copy_file_counted("/proc/version", dir.path() / "version");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, expected.size());
  EXPECT_EQ(read_all(dir.path() / "version"), expected);
}

TEST(PlatformFiles, CopyErrors) {
  ScratchDir dir;
  EXPECT_EQ(copy_file_counted(dir.path() / "missing", dir.path() / "dst").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_TRUE(
      is_not_a_regular_file_error(copy_file_counted(dir.path(), dir.path() / "dst").error()));
  // A FIFO is refused at once, copied or linked: its reader would wait for a writer.
  const testing::FifoGuard fifo(dir.path() / "fifo");
  const auto from_fifo = copy_file_counted(fifo.path(), dir.path() / "dst");
  ASSERT_FALSE(from_fifo.has_value());
  EXPECT_TRUE(os_error_text(from_fifo.error()).starts_with("is a FIFO, not a regular file"));
  const auto linked_fifo = hard_link_or_copy(fifo.path(), dir.path() / "dst");
  ASSERT_FALSE(linked_fifo.has_value());
  EXPECT_TRUE(os_error_text(linked_fifo.error()).starts_with("is a FIFO, not a regular file"));
  // The error texts alone do not show that the calls came back without waiting on the FIFO, so the
  // guard is asked as well.
  EXPECT_FALSE(fifo.reader_waited());
  write_plain(dir.path() / "src", "x");
  EXPECT_EQ(copy_file_counted(dir.path() / "src", dir.path() / "no" / "dst").error(),
            std::errc::no_such_file_or_directory);
  fs::create_directory(dir.path() / "folder");
  EXPECT_TRUE(copy_file_counted(dir.path() / "src", dir.path() / "folder").has_value() == false);
  // No "dst" and no temporary name: the refused copies left nothing in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "folder", "src"}));
}

// A clone or a copy is a file of its own: placed over a hard link to its source it replaces the
// link, and writing into the source afterwards leaves it as it was.
TEST(PlatformFiles, CloneOrCopyIsAFileOfItsOwn) {
  ScratchDir dir;
  const fs::path source = dir.path() / "SITE.las";
  const fs::path dest = dir.path() / "SITE_Scanner1.las";
  write_plain(source, "LASF morning");
  // Makes both names lead to one file, the state in which writing into the destination would
  // damage the source.
  ASSERT_EQ(hard_link_or_copy(source, dest), Placement::HardLink);

  const auto placed = clone_or_copy(source, dest);
  ASSERT_TRUE(placed.has_value()) << os_error_text(placed.error());
  // Whether the blocks are cloned or copied depends on the file system, so either is accepted;
  // what matters is that the file is not shared.
  EXPECT_NE(*placed, Placement::HardLink);
  // Comparing the whole result with false also fails on an error, which a plain truth test of the
  // value would miss.
  EXPECT_EQ(is_same_file(source, dest), false);
  EXPECT_EQ(read_all(dest), "LASF morning");
  {
    // Opened for reading and writing, the file is not truncated. Offset 5 is just behind "LASF ",
    // and "evening" has the same 7 bytes as "morning". The inner block closes the stream, so the
    // bytes are written before they are read back.
    std::fstream in_place(source, std::ios::in | std::ios::out | std::ios::binary);
    in_place.seekp(5);
    in_place << "evening";
  }
  EXPECT_EQ(read_all(source), "LASF evening");
  EXPECT_EQ(read_all(dest), "LASF morning");

  testing::FifoGuard fifo(dir.path() / "fifo");
  const auto from_fifo = clone_or_copy(fifo.path(), dir.path() / "dst");
  ASSERT_FALSE(from_fifo.has_value());
  EXPECT_TRUE(os_error_text(from_fifo.error()).starts_with("is a FIFO, not a regular file"));
  EXPECT_FALSE(fifo.reader_waited());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"SITE.las", "SITE_Scanner1.las", "fifo"}));
}

TEST(PlatformFiles, OpenInputFileTakesRegularFilesOnly) {
  ScratchDir dir;
  write_plain(dir.path() / "atlas.jpg", "bytes");
  // The relative target is resolved from the link's own folder, not from the current one.
  ASSERT_EQ(::symlink("atlas.jpg", (dir.path() / "link.jpg").c_str()), 0);
  testing::FifoGuard fifo(dir.path() / "fifo.jpg");
  ASSERT_EQ(::symlink(fifo.path().c_str(), (dir.path() / "to-fifo.jpg").c_str()), 0);
  const fs::path socket_path = dir.path() / "socket.jpg";
  testing::make_socket_file(socket_path);
  fs::create_directory(dir.path() / "folder");

  struct Case {
    fs::path path;
    const char* text;  // empty: opened
  };
  // Symbolic links are judged by what they lead to: the one to a photo opens, the one to a FIFO is
  // refused with the FIFO's message. A missing file keeps the system's own error text.
  const Case cases[] = {
      {dir.path() / "atlas.jpg", ""},
      {dir.path() / "link.jpg", ""},
      {fifo.path(), "is a FIFO, not a regular file"},
      {dir.path() / "to-fifo.jpg", "is a FIFO, not a regular file"},
      {"/dev/null", "is a character device, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {socket_path, "is a socket, not a regular file"},
      {dir.path() / "folder", "is a folder, not a regular file"},
      {dir.path() / "missing", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto fd = open_input_file(c.path);
    if (*c.text == '\0') {
      ASSERT_TRUE(fd.has_value()) << os_error_text(fd.error());
      char buffer[16];
      // Reads the 5 bytes of "bytes", which shows that the descriptor is usable and stands at the
      // start of the file.
      EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 5);
    } else {
      ASSERT_FALSE(fd.has_value());
      EXPECT_TRUE(os_error_text(fd.error()).starts_with(c.text)) << os_error_text(fd.error());
    }
  }
  EXPECT_FALSE(fifo.reader_waited());
}

TEST(PlatformFiles, HardLinkOrCopy) {
  ScratchDir dir;
  const fs::path source = dir.path() / "000123.jpg";
  const fs::path dest = dir.path() / "C1_000123.jpg";
  write_plain(source, "photo");
  // An existing destination is no error: it is replaced by the link.
  write_plain(dest, "stale");

  auto placed = hard_link_or_copy(source, dest);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, Placement::HardLink);
  EXPECT_EQ(is_same_file(source, dest), true);
  EXPECT_EQ(read_all(dest), "photo");

  // Again onto the link it made, and onto the source itself: the source survives.
  placed = hard_link_or_copy(source, dest);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(is_same_file(source, dest), true);
  placed = hard_link_or_copy(source, source);
  ASSERT_TRUE(placed.has_value());
  // Removing the destination before linking would lose the only file here, since source and
  // destination are one name.
  EXPECT_EQ(read_all(source), "photo");

  // Links are followed: the link goes to the file, not to the symbolic link.
  fs::create_symlink(source, dir.path() / "sym");
  placed = hard_link_or_copy(dir.path() / "sym", dir.path() / "via-sym");
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, Placement::HardLink);
  EXPECT_FALSE(fs::is_symlink(dir.path() / "via-sym"));
  // Linking the symbolic link itself would give a second symbolic link, which breaks once its
  // target is moved or removed.
  EXPECT_EQ(is_same_file(source, dir.path() / "via-sym"), true);

  EXPECT_FALSE(hard_link_or_copy(dir.path() / "missing", dir.path() / "x").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  // rename(2) does nothing when both names already are links to one file, so a temporary link made
  // on the way could stay behind; the listing would show it.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"000123.jpg", "C1_000123.jpg", "sym", "via-sym"}));
}

TEST(PlatformFiles, HardLinkAcrossFileSystemsCopies) {
  ScratchDir here;
  struct stat a {};
  struct stat b {};
  // The device numbers are compared after both stat calls have succeeded, as the short-circuit
  // order guarantees. On a single device the link would succeed and the fallback would go
  // untested.
  if (::stat(here.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "needs /dev/shm on another file system";
  }
  ScratchDir there("/dev/shm");
  const std::string bytes = pattern_bytes(200000);
  write_plain(here.path() / "src", bytes);
  const auto placed = hard_link_or_copy(here.path() / "src", there.path() / "dst");
  ASSERT_TRUE(placed.has_value()) << placed.error().message();
  // A hard link cannot cross file systems, so the helper has to fall back to a copy and say so in
  // its result.
  EXPECT_EQ(*placed, Placement::Copy);
  EXPECT_EQ(read_all(there.path() / "dst"), bytes);
  EXPECT_EQ(is_same_file(here.path() / "src", there.path() / "dst"), false);
  EXPECT_EQ(names_in(there.path()), (std::vector<std::string>{"dst"}));
}

TEST(PlatformFiles, SameFile) {
  ScratchDir dir;
  // Equal content in two files shows that identity is compared, not bytes.
  write_plain(dir.path() / "a", "same bytes");
  write_plain(dir.path() / "b", "same bytes");
  fs::create_symlink(dir.path() / "a", dir.path() / "s");
  EXPECT_EQ(is_same_file(dir.path() / "a", dir.path() / "a"), true);
  EXPECT_EQ(is_same_file(dir.path() / "a", dir.path() / "s"), true);
  EXPECT_EQ(is_same_file(dir.path() / "a", dir.path() / "." / "a"), true);
  EXPECT_EQ(is_same_file(dir.path() / "a", dir.path() / "b"), false);
  EXPECT_EQ(is_same_file(dir.path() / "a", dir.path() / "missing").error(),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformFiles, OnlyRegularFilesOpenAsInput) {
  // A FIFO that blocked the open or a read would end the test here rather than hang it.
  ::alarm(60);
  ScratchDir dir;
  write_plain(dir.path() / "plain", "bytes");
  fs::create_symlink(dir.path() / "plain", dir.path() / "link-to-plain");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "fifo", dir.path() / "link-to-fifo");
  // Reading /dev/zero never reaches an end, so a link to it has to be refused when it is opened.
  fs::create_symlink("/dev/zero", dir.path() / "link-to-zero");
  fs::create_directory(dir.path() / "folder");
  testing::make_socket_file(dir.path() / "socket");

  for (const char* name : {"plain", "link-to-plain"}) {
    SCOPED_TRACE(name);
    auto fd = open_input_file(dir.path() / name);
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    char buffer[16];
    EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 5);
    // Opening a FIFO without waiting for a writer takes O_NONBLOCK. The flag must not remain on
    // the descriptor handed out, whose user expects ordinary blocking reads.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  }
  struct Row {
    const char* name;
    const char* what;
  };
  for (const Row& row : {Row{"fifo", "is a FIFO, not a regular file"},
                         Row{"link-to-fifo", "is a FIFO, not a regular file"},
                         Row{"link-to-zero", "is a character device, not a regular file"},
                         Row{"folder", "is a folder, not a regular file"},
                         Row{"socket", "is a socket, not a regular file"}}) {
    SCOPED_TRACE(row.name);
    auto fd = open_input_file(dir.path() / row.name);
    ASSERT_FALSE(fd.has_value());
    EXPECT_TRUE(fd.error().message().starts_with(row.what)) << fd.error().message();
    // For these refusals the message is already the full text, with no "(os error N)" added as
    // there is for system errors.
    EXPECT_EQ(os_error_text(fd.error()), fd.error().message());
  }
  EXPECT_EQ(open_input_file(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
  ::alarm(0);
}

}  // namespace
}  // namespace kestry
