#include "base/sha256.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace kestry {
namespace {

// Fetched once: OpenSSL 3 otherwise looks the algorithm up again on every initialisation.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) std::abort();
    return fetched;
  }();
  return md;
}

void check(int ok) {
  // These calls fail only when memory runs out or the library is broken; neither can be
  // reported as a wrong digest.
  if (ok != 1) std::abort();
}

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx == nullptr) std::abort();
  check(EVP_DigestInit_ex(context_->ctx, sha256_md(), nullptr));
}

Sha256::~Sha256() {
  if (context_) EVP_MD_CTX_free(context_->ctx);
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (context_) EVP_MD_CTX_free(context_->ctx);
    context_ = std::move(other.context_);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_->ctx, digest.data(), &length));
  if (length != digest.size()) std::abort();
  check(EVP_DigestInit_ex(context_->ctx, sha256_md(), nullptr));
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string digest_hex(const Sha256Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = DIGITS[digest[i] >> 4];
    text[2 * i + 1] = DIGITS[digest[i] & 0x0f];
  }
  return text;
}

bool same_hex_digest(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return digest_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return digest_hex(sha256(bytes)); }

std::expected<Sha256Digest, std::error_code> sha256_file(const std::filesystem::path& path) {
  // One block buffer per thread, kept for the thread's life: pool workers hash thousands of
  // photos, and a fresh megabyte per file would be mapped and faulted in every time.
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  if (!buffer) buffer.reset(new std::uint8_t[SHA256_FILE_BLOCK_BYTES]);

  // Only a regular file is hashed: a FIFO could hold the read, a device never end it.
  auto opened = open_input_file(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256 hasher;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), SHA256_FILE_BLOCK_BYTES);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

}  // namespace kestry
