// Block storage, growable sequences inside it, and the partition of a
// sequence into equivalence classes. Every call that may allocate takes the
// memory context; failures give null or 0.
#pragma once

#include "platform/mtypes.h"

constexpr uint32_t DUQ_STORAGE_MAGIC = 0x42890000u;
constexpr uint32_t DUQ_SEQ_MAGIC = 0x42990000u;
constexpr int32_t DUQ_STORAGE_BLOCK_SIZE = 8064;

typedef struct _tagduqMemBlock {
  struct _tagduqMemBlock* prev;
  struct _tagduqMemBlock* next;
} duqMemBlock;

typedef struct _tagduqMemStorage {
  uint32_t signature;
  duqMemBlock* bottom;
  duqMemBlock* top;  // allocations come from here
  struct _tagduqMemStorage* parent;
  int32_t blockSize;  // bytes per block, header included; multiple of 8
  int32_t freeSpace;  // bytes left at the end of top; multiple of 8
} duqMemStorage;

typedef struct _tagduqSeqBlock {
  struct _tagduqSeqBlock* prev;  // circular: first->prev is the last block
  struct _tagduqSeqBlock* next;
  int32_t startIndex;
  int32_t count;  // elements; bytes of capacity while on the free list
  uint8_t* data;
} duqSeqBlock;

typedef struct _tagduqSeq {
  uint32_t flags;
  int32_t headerSize;
  struct _tagduqSeq* hPrev;
  struct _tagduqSeq* hNext;
  struct _tagduqSeq* vPrev;
  struct _tagduqSeq* vNext;
  int32_t total;
  int32_t elemSize;
  uint8_t* blockMax;  // end of the last block's area
  uint8_t* ptr;       // next element goes here
  int32_t deltaElems;
  duqMemStorage* storage;
  duqSeqBlock* freeBlocks;
  duqSeqBlock* first;
} duqSeq;

typedef struct _tagduqSeqReader {
  int32_t headerSize;
  duqSeq* seq;
  duqSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
  int32_t deltaIndex;
  uint8_t* prevElem;
} duqSeqReader;

typedef struct _tagduqSeqWriter {
  int32_t headerSize;
  duqSeq* seq;
  duqSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
} duqSeqWriter;

typedef struct _tagduqPTreeNode {
  struct _tagduqPTreeNode* parent;
  const void* element;
  int32_t rank;
} duqPTreeNode;

duqMemStorage* lomu_duqCreateMemStorage(int32_t blockSize, MHandle context);
duqMemStorage* lomu_duqCreateChildMemStorage(duqMemStorage* parent, MHandle context);
void* duqMemStorageAlloc(duqMemStorage* storage, int32_t size, MHandle context);
// Moves top to the next block: a kept one, a new one, or one borrowed from
// the parent. 0 when no block could be had.
int32_t icvGoNextMemBlock(duqMemStorage* storage, MHandle context);
void lomu_duqClearMemStorage(duqMemStorage* storage, MHandle context);
void icvDestroyMemStorage(duqMemStorage* storage, MHandle context);
void lomu_duqReleaseMemStorage(duqMemStorage** storage, MHandle context);

duqSeq* lomu_duqCreateSeq(int32_t type, int32_t headerSize, int32_t elemSize,
                          duqMemStorage* storage, MHandle context);
int32_t icvGrowSeq(duqSeq* seq, MHandle context);
void* lomu_duqSeqPush(duqSeq* seq, const void* element, MHandle context);
void* lomu_duqGetSeqElem(const duqSeq* seq, int32_t index, duqSeqBlock** block);
duqSeq* lomu_duqClearSeq(duqSeq* seq);

void duqStartReadSeq(const duqSeq* seq, duqSeqReader* reader);
// Steps to the next element; past the last one it wraps to the first.
inline void duqNextSeqElem(duqSeqReader* reader) {
  reader->ptr += reader->seq->elemSize;
  if (reader->ptr >= reader->blockMax) {
    reader->block = reader->block->next;
    reader->ptr = reader->blockMin = reader->block->data;
    reader->blockMax = reader->block->data + reader->block->count * reader->seq->elemSize;
  }
}

void duqStartAppendToSeq(duqSeq* seq, duqSeqWriter* writer);
int32_t duqCreateSeqBlock(duqSeqWriter* writer, MHandle context);
// Appends one element; 0 when the sequence cannot grow.
int32_t duqWriteSeqElem(duqSeqWriter* writer, const void* element, MHandle context);
void duqFlushSeqWriter(duqSeqWriter* writer);
duqSeq* duqEndWriteSeq(duqSeqWriter* writer);

typedef int32_t (*duqCmpFunc)(const void* a, const void* b, void* user);
// Class numbers in order of first appearance; the labels (int32, -1 for an
// element that takes no part) go to *labels. On arguments it refuses it
// returns 0 and writes nothing; when memory runs out it returns 0 and
// *labels is null.
int32_t lomu_duqPartitionSeq(MHandle context, const duqSeq* seq, duqMemStorage* storage,
                             duqSeq** labels, duqCmpFunc predicate, void* user,
                             int32_t setFlag);
