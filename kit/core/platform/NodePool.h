// NodePool and NodeAllocator: the nodes of the block store's maps and sets, drawn from a stock
// made ahead of need, so that what must not fail (giving a range back) never asks the heap.
// Ordinary work takes nodes from the stock only above its floor, the nodes kept for what must not
// fail, and from the heap below it; work inside a Spending scope draws the stock down to nothing.
// Not thread-safe: the store guards it with its lock.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace quar::store {

class NodePool {
public:
  // Every node of the store's containers fits in this many bytes.
  static constexpr std::size_t nodeBytes = 64;

  NodePool() = default;
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // Makes the stock at least `nodes` nodes and keeps that many as its floor; throws
  // std::bad_alloc, keeping what it made, when the heap has no more.
  void reserve(std::size_t nodes);
  std::size_t stock() const { return stock_; }

  void* take();
  void give(void* node) noexcept;

  // While one lives, nodes this thread takes draw the stock down to nothing before the heap is
  // asked. For work that keeps the store's lock throughout.
  class Spending {
  public:
    explicit Spending(NodePool& pool);
    ~Spending();
    Spending(const Spending&) = delete;
    Spending& operator=(const Spending&) = delete;

  private:
    NodePool* const previous_;
  };

private:
  struct FreeNode {
    FreeNode* next;
  };
  void push(void* node) noexcept;

  FreeNode* free_ = nullptr;
  std::size_t stock_ = 0;
  std::size_t floor_ = 0;
};

// The allocator of a node container: single nodes from the pool, anything else from the heap.
template <typename T>
class NodeAllocator {
public:
  using value_type = T;

  explicit NodeAllocator(NodePool& pool) noexcept : pool_(&pool) {}
  template <typename U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept : pool_(other.pool()) {}

  T* allocate(std::size_t n) {
    if (pooled(n)) return static_cast<T*>(pool_->take());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* pointer, std::size_t n) noexcept {
    if (pooled(n)) pool_->give(pointer);
    else std::allocator<T>().deallocate(pointer, n);
  }
  NodePool* pool() const noexcept { return pool_; }
  template <typename U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return pool_ == other.pool();
  }

private:
  static bool pooled(std::size_t n) {
    return n == 1 && sizeof(T) <= NodePool::nodeBytes && alignof(T) <= alignof(std::max_align_t);
  }
  NodePool* pool_;
};

} // namespace quar::store
