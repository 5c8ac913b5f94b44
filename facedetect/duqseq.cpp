// Block storage and sequences.
#include "facedetect/duqseq.h"

#include <cstring>

#include "facedetect/duqmem.h"

namespace {

constexpr int32_t kBlockHeader = int32_t(sizeof(duqMemBlock));
// Sequence-block header rounded up to 8 bytes.
constexpr int32_t kSeqBlockHeader = (int32_t(sizeof(duqSeqBlock)) + 7) & ~7;

// Free space is counted back from the end of the top block, so the storage must have a top.
uint8_t* freeStart(const duqMemStorage* s) {
  return reinterpret_cast<uint8_t*>(s->top) + s->blockSize - s->freeSpace;
}

// True when `end` lies less than 8 bytes below the free area: the sequence's
// last block was the storage's most recent allocation.
bool endsAtFreeStart(const duqMemStorage* s, const uint8_t* end) {
  // The difference is unsigned: an end above the free area, or a null one, wraps to a huge value
  // and fails the test. The slack of 8 allows for free space being rounded down to a multiple of
  // 8.
  return reinterpret_cast<uintptr_t>(freeStart(s)) - reinterpret_cast<uintptr_t>(end) < 8;
}

// Links `block` after the storage's top and makes it the top.
void linkAfterTop(duqMemStorage* s, duqMemBlock* block) {
  // The one caller, icvGoNextMemBlock, gets here only when top has no successor, so no chain is
  // lost.
  block->next = nullptr;
  block->prev = s->top;
  if (s->top)
    s->top->next = block;
  else
    s->bottom = block;
  s->top = block;
  s->freeSpace = s->blockSize - kBlockHeader;
}

// Takes the parent's next block for a child storage.
duqMemBlock* borrowFromParent(duqMemStorage* parent, MHandle context) {
  // Advances the parent to get a block, puts its position back, then unlinks that block. The
  // parent's own allocations continue where they were.
  duqMemBlock* savedTop = parent->top;
  const int32_t savedFree = parent->freeSpace;
  if (!icvGoNextMemBlock(parent, context)) return nullptr;
  duqMemBlock* block = parent->top;
  parent->top = savedTop;
  parent->freeSpace = savedFree;
  if (!parent->top) {
    parent->top = parent->bottom;
    parent->freeSpace = parent->top ? parent->blockSize - kBlockHeader : 0;
  }
  if (block == parent->top) {  // the parent's only block
    parent->top = parent->bottom = nullptr;
    parent->freeSpace = 0;
  } else {
    parent->top->next = block->next;
    if (block->next) block->next->prev = parent->top;
  }
  return block;
}

void initStorage(duqMemStorage* s, int32_t blockSize) {
  std::memset(s, 0, sizeof(*s));
  s->signature = DUQ_STORAGE_MAGIC;
  s->blockSize = blockSize <= 0 ? DUQ_STORAGE_BLOCK_SIZE : (blockSize + 7) & ~7;
}

// Usable bytes of one storage block for sequence data.
int32_t seqUsable(const duqMemStorage* s) {
  return (s->blockSize - kBlockHeader - kSeqBlockHeader) & ~7;
}

// Carves a new sequence block from the storage; null when none can be had.
duqSeqBlock* carveSeqBlock(duqSeq* seq, MHandle context) {
  duqMemStorage* s = seq->storage;
  const int32_t elem = seq->elemSize;
  const int32_t delta = seq->deltaElems;
  // Asks for room for deltaElems elements, but settles for the rest of the current block if that
  // holds more than about a third of them. With 4-byte elements delta is 256, so 504 bytes left
  // beyond the header are used for 126 elements; with 300 left the storage moves to its next
  // block.
  const int32_t wanted = delta * elem + kSeqBlockHeader;
  int32_t size = wanted;
  if (s->freeSpace < wanted) {
    const int32_t third = delta / 3 > 1 ? delta / 3 : 1;
    if (s->freeSpace > third * elem + kSeqBlockHeader + 7) {
      size = ((s->freeSpace - kSeqBlockHeader) / elem) * elem + kSeqBlockHeader;
    } else {
      if (!icvGoNextMemBlock(s, context)) return nullptr;
      if (s->freeSpace < wanted) return nullptr;
    }
  }
  auto* block = static_cast<duqSeqBlock*>(duqMemStorageAlloc(s, size, context));
  if (!block) return nullptr;
  const uintptr_t data = (reinterpret_cast<uintptr_t>(block + 1) + 7) & ~uintptr_t(7);
  block->data = reinterpret_cast<uint8_t*>(data);
  block->count = size - kSeqBlockHeader;  // capacity in bytes until linked
  return block;
}

}  // namespace

duqMemStorage* lomu_duqCreateMemStorage(int32_t blockSize, MHandle context) {
  auto* s = static_cast<duqMemStorage*>(lomu_duqAlloc(int32_t(sizeof(duqMemStorage)), context));
  if (!s) return nullptr;
  initStorage(s, blockSize);
  if (s->blockSize <= kBlockHeader + kSeqBlockHeader) s->blockSize = DUQ_STORAGE_BLOCK_SIZE;
  return s;
}

// The child takes the parent's block size because blocks pass between the two and each computes
// free space from its own blockSize.
duqMemStorage* lomu_duqCreateChildMemStorage(duqMemStorage* parent, MHandle context) {
  if (!parent) return nullptr;
  duqMemStorage* s = lomu_duqCreateMemStorage(parent->blockSize, context);
  if (s) s->parent = parent;
  return s;
}

int32_t icvGoNextMemBlock(duqMemStorage* s, MHandle context) {
  if (!s) return 0;
  // Blocks after top are left from a clear or were handed back by a child; they are used up before
  // new memory is requested.
  if (s->top && s->top->next) {
    s->top = s->top->next;
    s->freeSpace = s->blockSize - kBlockHeader;
    return 1;
  }
  duqMemBlock* block;
  if (!s->parent)
    block = static_cast<duqMemBlock*>(lomu_duqAlloc(s->blockSize, context));
  else
    block = borrowFromParent(s->parent, context);
  if (!block) return 0;
  linkAfterTop(s, block);
  return 1;
}

void* duqMemStorageAlloc(duqMemStorage* s, int32_t size, MHandle context) {
  // A single allocation cannot span blocks, so one block's payload is the upper limit.
  if (!s || size < 0 || size > ((s->blockSize - kBlockHeader) & ~7)) return nullptr;
  if (!s->top || s->freeSpace < size) {
    if (!icvGoNextMemBlock(s, context)) return nullptr;
  }
  uint8_t* p = freeStart(s);
  // Rounding down makes the next allocation start a multiple of 8 before the block's end. With 96
  // bytes free, a request for 20 leaves 72, not 76.
  s->freeSpace = (s->freeSpace - size) & ~7;
  return p;
}

// Frees the blocks of a root storage. Those of a child are spliced in after the parent's top, in
// their old order, where icvGoNextMemBlock finds them again. The storage record itself survives
// and can be used further.
void icvDestroyMemStorage(duqMemStorage* s, MHandle context) {
  if (!s) return;
  duqMemStorage* parent = s->parent;
  duqMemBlock* dst = parent ? parent->top : nullptr;
  for (duqMemBlock* block = s->bottom; block;) {
    duqMemBlock* current = block;
    block = block->next;
    if (!parent) {
      void* p = current;
      lomu_duqFree(&p, context);
    } else if (dst) {
      current->prev = dst;
      current->next = dst->next;
      if (current->next) current->next->prev = current;
      dst->next = current;
      dst = current;
    } else {
      current->prev = current->next = nullptr;
      // A parent without blocks takes the first returned one as both bottom and top; the following
      // ones are linked behind it.
      parent->bottom = parent->top = dst = current;
      parent->freeSpace = parent->blockSize - kBlockHeader;
    }
  }
  s->top = s->bottom = nullptr;
  s->freeSpace = 0;
}

void lomu_duqClearMemStorage(duqMemStorage* s, MHandle context) {
  if (!s) return;
  if (s->parent) {
    icvDestroyMemStorage(s, context);
    return;
  }
  // A root storage keeps its blocks and starts again at the first. Sequences made in it earlier,
  // headers included, will be overwritten and must not be used any more.
  s->top = s->bottom;
  s->freeSpace = s->bottom ? s->blockSize - kBlockHeader : 0;
}

void lomu_duqReleaseMemStorage(duqMemStorage** storage, MHandle context) {
  if (!storage || !*storage) return;
  duqMemStorage* s = *storage;
  *storage = nullptr;
  // For a child this writes into the parent, so children have to be released before their parent.
  icvDestroyMemStorage(s, context);
  void* p = s;
  lomu_duqFree(&p, context);
}

// The header comes from the storage as well, so a sequence has no release of its own and lives as
// long as the storage's contents. headerSize may exceed duqSeq to make room for a caller's fields,
// which start as zero.
duqSeq* lomu_duqCreateSeq(int32_t type, int32_t headerSize, int32_t elemSize,
                          duqMemStorage* storage, MHandle context) {
  if (!storage || headerSize < int32_t(sizeof(duqSeq)) || elemSize <= 0) return nullptr;
  const int32_t usable = seqUsable(storage);
  if (elemSize > usable) return nullptr;
  auto* seq = static_cast<duqSeq*>(duqMemStorageAlloc(storage, headerSize, context));
  if (!seq) return nullptr;
  std::memset(seq, 0, size_t(headerSize));
  seq->flags = DUQ_SEQ_MAGIC | (uint32_t(type) & 0xFFFFu);
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  // Aims at about 1 KiB per block: 12-byte elements give 85. Elements above 1024 bytes give 0,
  // raised to 1 below, and a small storage block lowers the number so that a full sequence block
  // still fits.
  int32_t delta = 1024 / elemSize;
  if (delta * elemSize > usable) delta = usable / elemSize;
  seq->deltaElems = delta > 0 ? delta : 1;
  return seq;
}

// Gets room for at least one more element, trying in turn a block kept by lomu_duqClearSeq, an
// extension of the last block in place, and a new block. Call it only when the last block is full,
// since ptr may move to another block.
int32_t icvGrowSeq(duqSeq* seq, MHandle context) {
  if (!seq) return 0;
  duqMemStorage* s = seq->storage;
  duqSeqBlock* block = seq->freeBlocks;
  if (block) {
    seq->freeBlocks = block->next;
  } else {
    // If the last block borders the storage's free area, moving blockMax is enough: ptr, the ring
    // and the element count stay as they are, and no new header is spent.
    if (s->top && endsAtFreeStart(s, seq->blockMax) && s->freeSpace >= seq->elemSize) {
      int32_t delta = s->freeSpace / seq->elemSize;
      if (delta > seq->deltaElems) delta = seq->deltaElems;
      seq->blockMax += delta * seq->elemSize;
      s->freeSpace = int32_t(reinterpret_cast<uint8_t*>(s->top) + s->blockSize - seq->blockMax) & ~7;
      return 1;
    }
    block = carveSeqBlock(seq, context);
    if (!block) return 0;
  }
  // Until a block is linked its count holds its capacity in bytes; from here on it counts
  // elements.
  const int32_t capacity = block->count;
  if (!seq->first) {
    // The blocks form a ring, so first->prev is the last block, the one being filled.
    seq->first = block->prev = block->next = block;
    block->startIndex = 0;
  } else {
    duqSeqBlock* last = seq->first->prev;
    block->prev = last;
    block->next = seq->first;
    last->next = seq->first->prev = block;
    block->startIndex = last->startIndex + last->count;
  }
  block->count = 0;
  seq->ptr = block->data;
  seq->blockMax = block->data + capacity;
  return 1;
}

// Returns the address of the new element, which stays valid as the sequence grows. With a null
// element the slot is reserved but left unset, for the caller to fill.
void* lomu_duqSeqPush(duqSeq* seq, const void* element, MHandle context) {
  if (!seq) return nullptr;
  if (seq->ptr >= seq->blockMax && !icvGrowSeq(seq, context)) return nullptr;
  uint8_t* slot = seq->ptr;
  if (element) std::memcpy(slot, element, size_t(seq->elemSize));
  seq->first->prev->count++;
  seq->total++;
  seq->ptr += seq->elemSize;
  return slot;
}

void* lomu_duqGetSeqElem(const duqSeq* seq, int32_t index, duqSeqBlock** out) {
  if (!seq) return nullptr;
  const int32_t total = seq->total;
  // Negative indices count from the end, and indices past the end wrap once. With 5 elements, -1
  // gives 4 and 7 gives 2, while 10 gives 5 and is refused.
  if (index < 0)
    index += total;
  else if (index >= total)
    index -= total;
  if (index < 0 || index >= total) return nullptr;
  duqSeqBlock* block = seq->first;
  while (index >= block->count) {
    index -= block->count;
    block = block->next;
  }
  if (out) *out = block;
  return block->data + index * seq->elemSize;
}

// Moves the blocks to the sequence's own free list, last one first, so that refilling takes them
// in their old order. The storage gets nothing back.
duqSeq* lomu_duqClearSeq(duqSeq* seq) {
  if (!seq) return nullptr;
  while (seq->first) {
    duqSeqBlock* last = seq->first->prev;
    const int32_t capacity = int32_t(seq->blockMax - last->data);
    if (last == seq->first) {
      seq->first = nullptr;
      seq->ptr = seq->blockMax = nullptr;
      seq->total = 0;
    } else {
      duqSeqBlock* prev = last->prev;
      prev->next = seq->first;
      seq->first->prev = prev;
      seq->total -= last->count;
      // The previous block becomes the last. Setting blockMax to the end of its elements makes the
      // next round compute its capacity from them.
      seq->ptr = seq->blockMax = prev->data + prev->count * seq->elemSize;
    }
    last->count = capacity;
    last->next = seq->freeBlocks;
    seq->freeBlocks = last;
  }
  return seq;
}

// For a null or empty sequence the reader's pointers stay null, so callers go by the sequence's
// total, as the partition code does.
void duqStartReadSeq(const duqSeq* seq, duqSeqReader* reader) {
  if (!reader) return;
  std::memset(reader, 0, sizeof(*reader));
  reader->headerSize = int32_t(sizeof(*reader));
  reader->seq = const_cast<duqSeq*>(seq);
  if (!seq || !seq->first) return;
  duqSeqBlock* first = seq->first;
  duqSeqBlock* last = first->prev;
  reader->block = first;
  reader->ptr = reader->blockMin = first->data;
  reader->blockMax = first->data + first->count * seq->elemSize;
  reader->deltaIndex = first->startIndex;
  reader->prevElem = last->data + (last->count - 1) * seq->elemSize;
}

// The writer works on copies of the sequence's position. Until a flush the counts in the sequence
// are out of date, so elements must not be pushed directly meanwhile. On a sequence without blocks
// both pointers are null and the first write fetches a block.
void duqStartAppendToSeq(duqSeq* seq, duqSeqWriter* writer) {
  if (!writer) return;
  std::memset(writer, 0, sizeof(*writer));
  writer->headerSize = int32_t(sizeof(*writer));
  writer->seq = seq;
  if (!seq) return;
  writer->block = seq->first ? seq->first->prev : nullptr;
  writer->blockMin = writer->block ? writer->block->data : nullptr;
  writer->ptr = seq->ptr;
  writer->blockMax = seq->blockMax;
}

void duqFlushSeqWriter(duqSeqWriter* writer) {
  if (!writer || !writer->seq) return;
  duqSeq* seq = writer->seq;
  seq->ptr = writer->ptr;
  if (!writer->block) return;
  // Writes do not count elements, so the count is derived from the distance written and the total
  // is summed again over the ring.
  writer->block->count = int32_t(writer->ptr - writer->block->data) / seq->elemSize;
  int32_t total = 0;
  duqSeqBlock* b = seq->first;
  do {
    total += b->count;
    b = b->next;
  } while (b != seq->first);
  seq->total = total;
}

int32_t duqCreateSeqBlock(duqSeqWriter* writer, MHandle context) {
  if (!writer || !writer->seq) return 0;
  duqSeq* seq = writer->seq;
  // Must come before growing: icvGrowSeq computes the new block's startIndex from the last block's
  // count.
  duqFlushSeqWriter(writer);
  if (!icvGrowSeq(seq, context)) return 0;
  writer->block = seq->first->prev;
  writer->blockMin = writer->block->data;
  writer->ptr = seq->ptr;
  writer->blockMax = seq->blockMax;
  return 1;
}

int32_t duqWriteSeqElem(duqSeqWriter* writer, const void* element, MHandle context) {
  if (!writer || !writer->seq) return 0;
  if (writer->ptr >= writer->blockMax && !duqCreateSeqBlock(writer, context)) return 0;
  std::memcpy(writer->ptr, element, size_t(writer->seq->elemSize));
  writer->ptr += writer->seq->elemSize;
  return 1;
}

duqSeq* duqEndWriteSeq(duqSeqWriter* writer) {
  if (!writer || !writer->seq) return nullptr;
  duqSeq* seq = writer->seq;
  duqFlushSeqWriter(writer);
  duqMemStorage* s = seq->storage;
  // If the last block borders the free area, its unwritten tail goes back to the storage. blockMax
  // then equals ptr, so the next push has to grow the sequence first.
  if (writer->ptr && s->top && endsAtFreeStart(s, seq->blockMax)) {
    uint8_t* end = reinterpret_cast<uint8_t*>(s->top) + s->blockSize;
    seq->blockMax = seq->ptr = writer->ptr;
    s->freeSpace = int32_t(end - writer->ptr) & ~7;
  }
  // Ends the writer; it needs duqStartAppendToSeq again before another write.
  writer->ptr = nullptr;
  return seq;
}
