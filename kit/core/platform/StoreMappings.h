// StoreMappings: the mappings the kernel may list in the block store's address space, counted
// so that the count is never below the kernel's.
//
// Each extent is mapped as memory by one call. The store then maps its file over ranges that move
// to the disk, and fresh memory over file space it takes back. The kernel joins mappings of the
// file that lie side by side at neighbouring offsets of it, as it does here. It joins two mappings
// of memory only where their pages share one record of who maps them, which memory mapped by
// another call may or may not share: the bytes that one call maps stay a mapping of their own here,
// joined with no other memory. The kernel may thus list fewer mappings than counted, never more.
// Not thread-safe: the store guards it with its lock.
#pragma once

#include <cstdint>
#include <map>

#include "core/platform/NodePool.h"

namespace quar::store {

class StoreMappings {
public:
  explicit StoreMappings(NodePool& nodes);

  void addExtent(int64_t offset, int64_t bytes);
  void removeExtent(int64_t offset, int64_t bytes);
  // What mapping the file, or fresh memory, over the bytes adds to the count (negative: removes).
  int costToMapFile(int64_t offset, int64_t bytes) const { return cost(offset, bytes, true, false, false); }
  int costToMapMemory(int64_t offset, int64_t bytes) const { return cost(offset, bytes, false, false, false); }
  // costToMapFile() once the bytes before them (and/or after them) map the file too.
  int costToMapFileBeside(int64_t offset, int64_t bytes, bool fileBefore, bool fileAfter) const {
    return cost(offset, bytes, true, fileBefore, fileAfter);
  }
  void mapFile(int64_t offset, int64_t bytes) { assign(offset, bytes, 0); }
  void mapMemory(int64_t offset, int64_t bytes) { assign(offset, bytes, nextMemory_++); }
  bool mapsFile(int64_t offset) const;
  int64_t count() const { return static_cast<int64_t>(pieces_.size()); }

private:
  struct Piece {
    int64_t bytes;
    uint64_t memory;  // which call mapped it; 0: the file
  };
  using Pieces = std::map<int64_t, Piece, std::less<int64_t>, NodeAllocator<std::pair<const int64_t, Piece>>>;

  // The piece that holds the byte at `offset`; end() where none does.
  Pieces::const_iterator at(int64_t offset) const;
  int cost(int64_t offset, int64_t bytes, bool file, bool fileBefore, bool fileAfter) const;
  void assign(int64_t offset, int64_t bytes, uint64_t memory);
  void splitAt(int64_t offset);

  Pieces pieces_;  // by offset; the file's neighbours joined, no two pieces of one call side by side
  uint64_t nextMemory_ = 1;
};

} // namespace quar::store
