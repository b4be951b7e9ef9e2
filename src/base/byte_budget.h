#pragma once

// A bound on the bytes that the workers of a parallel loop hold at once. A worker asks for the
// bytes it is about to read before it reads them and gives them back when it has done with
// them, so that a package whose files are hundreds of megabytes each costs as much memory on
// eight threads as on two, and only takes longer.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestry {

// The most bytes of photos that the checks of a package hold at once, over all their workers:
// 1 GiB. A real photo is a few megabytes, so this never slows a run of real photos;
// it holds only when files far past a photo's size stand in the photos' place.
inline constexpr std::uint64_t PHOTO_BYTES_IN_FLIGHT = std::uint64_t{1} << 30;

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t total) : total_(total) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Bytes held until the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
    // Gives the bytes back before the lease ends.
    void release();

   private:
    friend class ByteBudget;
    Lease(ByteBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` are free, then holds them. A request past the whole budget waits until
  // nothing else is held and then holds all of it, so that such a file is read alone. Requests
  // are served in the order they came, so a large one is not passed over for ever by small
  // ones. A worker must not ask again while it holds a lease, nor run a parallel loop that
  // could hand it an item that asks (it would wait for itself).
  [[nodiscard]] Lease acquire(std::uint64_t bytes);

  [[nodiscard]] std::uint64_t total() const;
  // Changes the bound; leases already held keep their bytes.
  void set_total(std::uint64_t total);
  // The bytes held now, and the most held at once since the budget was made.
  [[nodiscard]] std::uint64_t held() const;
  [[nodiscard]] std::uint64_t most_held() const;
  // The requests that have taken their place in the queue and not yet been served.
  [[nodiscard]] std::uint64_t waiting() const;

 private:
  void give_back(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t total_;
  std::uint64_t held_ = 0;
  std::uint64_t most_held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The budget every reader of photos in parallel takes its bytes from, PHOTO_BYTES_IN_FLIGHT.
ByteBudget& photo_byte_budget();

}  // namespace kestry
