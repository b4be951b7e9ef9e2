#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace objmerge {

// Where the rewriter writes; failures are reported, never thrown.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
};

// Where the rewriter reads from. A read of 0 bytes is the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read(char* buf,
                                                                         std::size_t n) = 0;
};

class StringSink final : public ByteSink {
 public:
  std::error_code write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// Hands out the text at most `chunk` bytes per read, so tests can cut lines anywhere.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text, std::size_t chunk = static_cast<std::size_t>(-1))
      : text_(std::move(text)), chunk_(chunk) {}
  std::expected<std::size_t, std::error_code> read(char* buf, std::size_t n) override;

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// A regular file opened for reading (a FIFO, device or socket is refused); reads interrupted
// by a signal are retried.
class FileSource final : public ByteSource {
 public:
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;
  [[nodiscard]] static std::expected<std::unique_ptr<FileSource>, std::error_code> open(
      const std::filesystem::path& path);
  std::expected<std::size_t, std::error_code> read(char* buf, std::size_t n) override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

// A buffered writer over a file created (or truncated) for writing. Dropping it writes out
// what the buffer holds and closes the file; `finish` does the same and also flushes the
// file to disk, reporting every failure.
class BufferedFileWriter final : public ByteSink {
 public:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 20;
  static constexpr std::size_t DIRECT = CAPACITY / 4;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  ~BufferedFileWriter() override;
  [[nodiscard]] static std::expected<std::unique_ptr<BufferedFileWriter>, std::error_code> create(
      const std::filesystem::path& path);
  std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code finish();

 private:
  static constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{16} << 20;
  explicit BufferedFileWriter(int fd);
  std::error_code drain();
  std::error_code write_out(const char* p, std::size_t n);
  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t kicked_ = 0;  // written_ when disk writes were last started
};

}  // namespace objmerge
