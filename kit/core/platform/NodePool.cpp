#include "core/platform/NodePool.h"

namespace quar::store {

namespace {

// Nodes given back beyond the floor are kept up to this many more, the rest go to the heap.
constexpr std::size_t spareAboveFloor = 1024;

// The pool this thread spends from (NodePool::Spending), if any.
thread_local NodePool* spending = nullptr;

} // namespace

NodePool::Spending::Spending(NodePool& pool) : previous_(spending) { spending = &pool; }

NodePool::Spending::~Spending() { spending = previous_; }

NodePool::~NodePool() {
  while (free_) {
    FreeNode* next = free_->next;
    ::operator delete(free_);
    free_ = next;
  }
}

void NodePool::reserve(std::size_t nodes) {
  floor_ = nodes;
  while (stock_ < nodes) push(::operator new(nodeBytes));
}

void* NodePool::take() {
  if (free_ && (stock_ > floor_ || spending == this)) {
    FreeNode* node = free_;
    free_ = node->next;
    --stock_;
    return node;
  }
  return ::operator new(nodeBytes);
}

void NodePool::give(void* node) noexcept {
  if (stock_ < floor_ + spareAboveFloor) push(node);
  else ::operator delete(node);
}

void NodePool::push(void* node) noexcept {
  free_ = ::new (node) FreeNode{free_};
  ++stock_;
}

} // namespace quar::store
