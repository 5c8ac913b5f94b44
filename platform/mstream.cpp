/*
 * Serves byte streams over memory and files behind one MSTREAM record, and large files through a
 * separate descriptor record, Stream64. The generic calls look at kind and hand memory streams to
 * the EzuStreamMem functions, while file streams go to stdio. A memory stream with a chunk list
 * grows as it is written; one without it stays inside the caller's block. Position is local to the
 * current chunk, so the stream-wide offset is summed from the chain when needed.
 */
#include "platform/mstream.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmem.h"

namespace {

// A chunk's data follows its header in the same allocation.
struct Chunk {
  int32_t capacity;
  Chunk* next;
};

// Allocated together with the first chunk.
struct ChunkList {
  Chunk* first;
  // The chunk that the stream's data, chunkCapacity and position refer to; s_EnterChunk changes
  // them together.
  Chunk* current;
};

constexpr uint32_t kGrowableFlags = 0x1001;
constexpr int32_t kCopyPiece = 131072;
constexpr int32_t kFileCopyPiece = 1024;

inline uint8_t* s_ChunkData(Chunk* c) { return reinterpret_cast<uint8_t*>(c + 1); }

}  // namespace

// A memory stream is growable exactly when chunks is set; the code tests that pointer, not flags.
// For a file, only data and kind are used.
struct _tagMSTREAM {
  void* data;              // current chunk's data, the caller's block, or FILE*
  int32_t kind;            // MSTREAM_KIND_FILE or MSTREAM_KIND_MEMORY
  int32_t chunkCapacity;   // bytes the current chunk (or the block) holds
  int32_t position;        // offset inside the current chunk
  uint32_t flags;          // 0x1001 for a growable stream
  ChunkList* chunks;       // growable streams only
  int32_t dataSize;        // bytes of valid data
  int32_t totalCapacity;   // all chunks together
};

namespace {

// Descriptor stream; kind sits where MSTREAM keeps it so MStreamClose64 can
// tell the two apart.
struct Stream64 {
  // The pointer member widens the union to the size of MSTREAM's data. With fd alone, kind would
  // sit at offset 4 instead of 8 on a 64-bit build.
  union {
    int32_t fd;
    void* align;
  };
  int32_t kind;
  int64_t size;  // at open, raised by writes past it; -1 when unknown
};
static_assert(offsetof(Stream64, kind) == offsetof(_tagMSTREAM, kind), "kind must line up");

// Copies the bytes out at the shared offset because the handle may be either record type. Callers
// rule out null first.
inline int32_t s_Kind(const void* handle) {
  int32_t kind;
  MMemCpy(&kind, static_cast<const uint8_t*>(handle) + offsetof(_tagMSTREAM, kind), sizeof kind);
  return kind;
}

inline FILE* s_File(MSTREAM* s) { return static_cast<FILE*>(s->data); }

const char* s_FileMode(int32_t mode) {
  switch (mode) {
    case MSTREAM_MODE_WRITE: return "wb";
    case MSTREAM_MODE_APPEND: return "ab";
    case MSTREAM_MODE_READ_UPDATE: return "rb+";
    case MSTREAM_MODE_WRITE_UPDATE: return "wb+";
    case MSTREAM_MODE_APPEND_UPDATE: return "ab+";
    default: return "rb";
  }
}

// Needs a growable stream. The fields must change as a set, since reads and writes take their room
// and address from the copies in the stream, not from the chunk.
void s_EnterChunk(MSTREAM* s, Chunk* c, int32_t position) {
  s->chunks->current = c;
  s->data = s_ChunkData(c);
  s->chunkCapacity = c->capacity;
  s->position = position;
}

}  // namespace

// Copies unit by unit and ends with a zero byte. Once the argument checks pass, a failure leaves
// an empty string in out, so a cut-off path is not mistaken for a whole one.
MRESULT MStreamNarrowPath(const MWChar* path, char* out, int32_t size) {
  if (!path || !out || size <= 0) return MRC_INVALID_PARAM;
  int32_t i = 0;
  for (; path[i] != 0; ++i) {
    // A unit that does not fit a byte would name another file once narrowed.
    if (path[i] > 0xFF) {
      out[0] = 0;
      return MRC_INVALID_PARAM;
    }
    // One byte stays reserved for the terminator: with size 256, indexes 0 to 254 are accepted and
    // a unit at index 255 is refused.
    if (i >= size - 1) {
      out[0] = 0;
      return MRC_BUFFER_TOO_SMALL;
    }
    out[i] = static_cast<char>(path[i]);
  }
  out[i] = 0;
  return MRC_OK;
}

MSTREAM* MStreamOpenFromMemoryBlock(void* block, int32_t size) {
  if (block && size < 0) return nullptr;
  MSTREAM* s = static_cast<MSTREAM*>(MMemAlloc(nullptr, sizeof(MSTREAM)));
  if (!s) return nullptr;
  MMemSet(s, 0, sizeof(MSTREAM));
  s->kind = MSTREAM_KIND_MEMORY;
  if (block) {
    s->data = block;
    s->chunkCapacity = s->dataSize = s->totalCapacity = size;
    return s;
  }
  // A hint of 100 gives a first chunk of 100 bytes; 0, a negative value or 20000 gives 16384.
  const int32_t first = (size <= 0 || size > MSTREAM_CHUNK_BYTES) ? MSTREAM_CHUNK_BYTES : size;
  void* mem = MMemAlloc(nullptr, static_cast<uint32_t>(sizeof(ChunkList) + sizeof(Chunk) + first));
  if (!mem) {
    MMemFree(nullptr, s);
    return nullptr;
  }
  ChunkList* list = static_cast<ChunkList*>(mem);
  Chunk* c = reinterpret_cast<Chunk*>(list + 1);
  c->capacity = first;
  c->next = nullptr;
  list->first = list->current = c;
  s->chunks = list;
  s->data = s_ChunkData(c);
  s->chunkCapacity = s->totalCapacity = first;
  s->flags = kGrowableFlags;
  return s;
}

// Adds the capacities of the chunks before the current one. With a first chunk of 100 bytes,
// offset 5 in the third chunk is 100 + 16384 + 5 = 16489.
int32_t EzuStreamMemTell(MSTREAM* s) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 0;
  if (!s->chunks) return s->position;
  int32_t pos = 0;
  for (Chunk* c = s->chunks->first; c && c != s->chunks->current; c = c->next) pos += c->capacity;
  return pos + s->position;
}



int32_t EzuStreamMemGetSize(MSTREAM* s) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 0;
  return s->dataSize;
}

// Clamps, then walks from the first chunk, taking off each capacity passed. A target of 100 in a
// 100-byte first chunk stays at that chunk's end, and the next read or write finds no room there
// and steps on.
void EzuStreamMemSetPointer(MSTREAM* s, int32_t target) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return;
  if (target > s->dataSize) target = s->dataSize;
  if (target < 0) target = 0;
  if (!s->chunks) {
    s->position = target;
    return;
  }
  Chunk* c = s->chunks->first;
  while (target > c->capacity && c->next) {
    target -= c->capacity;
    c = c->next;
  }
  s_EnterChunk(s, c, target);
}

int32_t EzuStreamMemSeek(MSTREAM* s, int32_t origin, int32_t offset) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 1;
  int64_t target;
  switch (origin) {
    case MSTREAM_SEEK_BEGIN: target = offset; break;
    case MSTREAM_SEEK_END: target = static_cast<int64_t>(s->dataSize) + offset; break;
    case MSTREAM_SEEK_CUR: target = static_cast<int64_t>(EzuStreamMemTell(s)) + offset; break;
    default: return 1;
  }
  // The sum is 64-bit, so it cannot wrap before it is clamped: at position 5 of 10 bytes, an
  // offset of 2147483647 gives 2147483652 and lands on 10.
  if (target < 0) target = 0;
  if (target > s->dataSize) target = s->dataSize;
  EzuStreamMemSetPointer(s, static_cast<int32_t>(target));
  return 0;
}

// Fills the current chunk, then moves along the chain. With 30 bytes of room, a 50-byte write puts
// 30 here and 20 in the next chunk. The count is short when a fixed block is full, memory runs out
// or the size limit is reached.
int32_t EzuStreamMemWrite(MSTREAM* s, const void* data, int32_t count) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 0;
  if (!data || count <= 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  int32_t written = 0;
  while (written < count) {
    const int32_t room = s->chunkCapacity - s->position;
    if (room <= 0) {
      if (!s->chunks) break;
      Chunk* cur = s->chunks->current;
      // After a seek back, later chunks already exist and are used again; only the end of the
      // chain allocates.
      if (!cur->next) {
        if (s->totalCapacity > INT32_MAX - MSTREAM_CHUNK_BYTES) break;  // positions are 32-bit
        Chunk* c = static_cast<Chunk*>(MMemAlloc(nullptr, sizeof(Chunk) + MSTREAM_CHUNK_BYTES));
        if (!c) break;
        c->capacity = MSTREAM_CHUNK_BYTES;
        c->next = nullptr;
        cur->next = c;
        s->totalCapacity += MSTREAM_CHUNK_BYTES;
      }
      s_EnterChunk(s, cur->next, 0);
      continue;
    }
    const int32_t k = room < count - written ? room : count - written;
    MMemCpy(static_cast<uint8_t*>(s->data) + s->position, src + written, static_cast<uint32_t>(k));
    s->position += k;
    written += k;
  }
  const int32_t end = EzuStreamMemTell(s);
  if (end > s->dataSize) s->dataSize = end;
  return written;
}

int32_t EzuStreamMemRead(MSTREAM* s, void* buffer, int32_t count) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 0;
  if (!buffer || count <= 0) return 0;
  if (s->chunks) {
    // A fixed stream reads to the end of its block whatever its data size.
    const int32_t avail = s->dataSize - EzuStreamMemTell(s);
    // Chunks can hold unwritten space past the data size, so the count is cut first: at 19990 of
    // 20000 bytes, a request for 50 becomes 10.
    if (count > avail) count = avail;
    if (count <= 0) return 0;
  }
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t room = s->chunkCapacity - s->position;
    if (room <= 0) {
      if (!s->chunks || !s->chunks->current->next) break;
      s_EnterChunk(s, s->chunks->current->next, 0);
      continue;
    }
    const int32_t k = room < count - done ? room : count - done;
    MMemCpy(dst + done, static_cast<uint8_t*>(s->data) + s->position, static_cast<uint32_t>(k));
    s->position += k;
    done += k;
  }
  return done;
}

int32_t EzuStreamMemClose(MSTREAM* s) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return 0;
  if (s->chunks) {
    Chunk* c = s->chunks->first->next;
    while (c) {
      Chunk* next = c->next;
      MMemFree(nullptr, c);
      c = next;
    }
    MMemFree(nullptr, s->chunks);  // holds the first chunk too
  }
  MMemFree(nullptr, s);
  return 1;
}

MSTREAM* MStreamOpenFromFileS(const char* path, int32_t mode) {
  if (!path) return nullptr;
  FILE* f = fopen(path, s_FileMode(mode));
  if (!f) return nullptr;
  MSTREAM* s = static_cast<MSTREAM*>(MMemAlloc(nullptr, sizeof(MSTREAM)));
  if (!s) {
    fclose(f);
    return nullptr;
  }
  MMemSet(s, 0, sizeof(MSTREAM));
  s->data = f;
  s->kind = MSTREAM_KIND_FILE;
  return s;
}

MSTREAM* MStreamOpenFromFileW(const MWChar* path, int32_t mode) {
  char narrow[MSTREAM_PATH_MAX];
  if (MStreamNarrowPath(path, narrow, sizeof narrow) != MRC_OK) return nullptr;
  return MStreamOpenFromFileS(narrow, mode);
}

MSTREAM* MStreamFileCreateS(const char* path) { return MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE); }
MSTREAM* MStreamFileCreateW(const MWChar* path) { return MStreamOpenFromFileW(path, MSTREAM_MODE_WRITE); }

int32_t MStreamRead(MSTREAM* s, void* buffer, int32_t count) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemRead(s, buffer, count);
  if (s->kind != MSTREAM_KIND_FILE || !buffer || count <= 0) return 0;
  return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(count), s_File(s)));
}

int32_t MStreamWrite(MSTREAM* s, const void* data, int32_t count) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemWrite(s, data, count);
  if (s->kind != MSTREAM_KIND_FILE || !data || count <= 0) return 0;
  return static_cast<int32_t>(fwrite(data, 1, static_cast<size_t>(count), s_File(s)));
}

int32_t MStreamSeek(MSTREAM* s, int32_t origin, int32_t offset) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemSeek(s, origin, offset);
  if (s->kind != MSTREAM_KIND_FILE) return 0;
  // Passing the origin straight through would swap two of them: here END is 1 and CUR is 2, while
  // stdio uses 2 and 1. An unknown origin counts as the beginning, unlike memory streams, which
  // refuse it.
  const int whence = origin == MSTREAM_SEEK_END ? SEEK_END : origin == MSTREAM_SEEK_CUR ? SEEK_CUR : SEEK_SET;
  return fseek(s_File(s), offset, whence);
}

int32_t MStreamTell(MSTREAM* s) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemTell(s);
  if (s->kind != MSTREAM_KIND_FILE) return 0;
  return static_cast<int32_t>(ftell(s_File(s)));
}

// Measures a file by seeking to its end and then back to the saved position. The seek also writes
// out buffered bytes, so they are counted.
int32_t MStreamGetSize(MSTREAM* s) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemGetSize(s);
  if (s->kind != MSTREAM_KIND_FILE) return 0;
  FILE* f = s_File(s);
  const long pos = ftell(f);
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, pos, SEEK_SET);
  return static_cast<int32_t>(size);
}

// Moves neither the position nor any storage. From 100 bytes, 40 gives 40, 200 keeps 100 and -3
// gives 0. A growable stream left past the new size reads nothing until it seeks back.
int32_t MStreamSetSize(MSTREAM* s, int32_t size) {
  if (!s || s->kind != MSTREAM_KIND_MEMORY) return -1;
  if (size < s->dataSize) s->dataSize = size;
  if (s->dataSize <= 0) s->dataSize = 0;
  return s->dataSize;
}

int32_t MStreamFlush(MSTREAM* s) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return 1;
  if (s->kind != MSTREAM_KIND_FILE) return 0;
  return fflush(s_File(s)) == 0 ? 1 : 0;
}

int32_t MStreamClose(MSTREAM* s) {
  if (!s) return 0;
  if (s->kind == MSTREAM_KIND_MEMORY) return EzuStreamMemClose(s);
  if (s->kind != MSTREAM_KIND_FILE) return 0;
  const int rc = fclose(s_File(s));
  // Freed whatever fclose returned, because the FILE is gone even after a failed close.
  MMemFree(nullptr, s);
  return rc == 0 ? 1 : 0;
}

// Moves data through a heap buffer, and both positions advance. With full reads, 300000 bytes go
// in passes of 131072, 131072 and 37856. It stops when the source gives nothing more or at the
// first short write, whose bytes still count.
int32_t MStreamCopy(MSTREAM* source, MSTREAM* destination, int32_t count) {
  if (!source || !destination || count <= 0) return 0;
  uint8_t* buf = static_cast<uint8_t*>(MMemAlloc(nullptr, kCopyPiece));
  if (!buf) return 0;
  int32_t total = 0;
  int32_t remaining = count;
  int32_t limit = kCopyPiece;  // a pass never asks for more than the last one read
  while (remaining > 0) {
    const int32_t want = remaining < limit ? remaining : limit;
    const int32_t got = MStreamRead(source, buf, want);
    if (got <= 0) break;
    const int32_t put = MStreamWrite(destination, buf, got);
    if (put > 0) total += put;
    if (put != got) break;
    remaining -= got;
    limit = got;
  }
  MMemFree(nullptr, buf);
  return total;
}

int32_t MStreamFileExistsS(const char* path) {
  MSTREAM* s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return 0;
  MStreamClose(s);
  return 1;
}

int32_t MStreamFileExistsW(const MWChar* path) {
  char narrow[MSTREAM_PATH_MAX];
  if (MStreamNarrowPath(path, narrow, sizeof narrow) != MRC_OK) return 0;
  return MStreamFileExistsS(narrow);
}

int32_t MStreamFileCopyS(const char* dstPath, const char* srcPath) {
  if (!dstPath || !srcPath) return 0;
  MSTREAM* src = MStreamOpenFromFileS(srcPath, MSTREAM_MODE_READ);
  if (!src) return 0;
  // Opened second, because write mode empties the file: a missing source must not cost the
  // destination its content.
  MSTREAM* dst = MStreamOpenFromFileS(dstPath, MSTREAM_MODE_WRITE);
  if (!dst) {
    MStreamClose(src);
    return 0;
  }
  uint8_t piece[kFileCopyPiece];
  int32_t ok = 1;
  for (;;) {
    const int32_t got = MStreamRead(src, piece, kFileCopyPiece);
    if (got <= 0) break;
    if (MStreamWrite(dst, piece, got) != got) {
      ok = 0;
      break;
    }
  }
  MStreamClose(src);
  // Buffered bytes that cannot be written at close are a failed copy too.
  if (MStreamClose(dst) != 1) ok = 0;
  return ok;
}

int32_t MStreamFileGetSizeS(const char* path) {
  if (!path) return -1;
  struct stat64 st;
  // A size above 2147483647 gives -1 instead of a wrapped value; MStreamFileGetSize64S reports
  // such files.
  if (stat64(path, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

int32_t MStreamFileDeleteS(const char* path) { return path && remove(path) == 0 ? 1 : 0; }

int32_t MStreamFileMoveS(const char* dstPath, const char* srcPath) {
  return dstPath && srcPath && rename(srcPath, dstPath) == 0 ? 1 : 0;
}

// Takes the source first, the reverse of MStreamFileMoveS, hence the swapped arguments.
int32_t MStreamFileRenameS(const char* srcPath, const char* dstPath) {
  return MStreamFileMoveS(dstPath, srcPath);
}

MHandle MStreamOpenFromFile64S(const char* path, int32_t mode) {
  if (!path) return nullptr;
  int flags;
  switch (mode) {
    case MSTREAM_MODE_WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case MSTREAM_MODE_APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case MSTREAM_MODE_READ_UPDATE: flags = O_RDWR; break;
    case MSTREAM_MODE_WRITE_UPDATE: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case MSTREAM_MODE_APPEND_UPDATE: flags = O_RDWR | O_CREAT | O_APPEND; break;
    default: flags = O_RDONLY; break;
  }
  // The 0644 matters only when the call creates the file, and the umask can narrow it. O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  const int fd = open64(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // O_APPEND moves the offset only when writing, so without this seek MStreamTell64 would give 0
  // just after opening.
  if (mode == MSTREAM_MODE_APPEND || mode == MSTREAM_MODE_APPEND_UPDATE) lseek64(fd, 0, SEEK_END);
  Stream64* h = static_cast<Stream64*>(MMemAlloc(nullptr, sizeof(Stream64)));
  if (!h) {
    close(fd);
    return nullptr;
  }
  MMemSet(h, 0, sizeof(Stream64));
  h->fd = fd;
  h->kind = MSTREAM_KIND_FILE;
  h->size = MStreamFileGetSize64S(path);
  return h;
}

MHandle MStreamOpenFromFile64W(const MWChar* path, int32_t mode) {
  char narrow[MSTREAM_PATH_MAX];
  if (MStreamNarrowPath(path, narrow, sizeof narrow) != MRC_OK) return nullptr;
  return MStreamOpenFromFile64S(narrow, mode);
}

// Repeats read until count bytes arrive or the file ends. When read fails after some bytes have
// arrived, their count is returned; it gives -1 only if there were none.
int32_t MStreamRead64(MHandle stream, void* buffer, int32_t count) {
  if (!stream) return -1;
  if (s_Kind(stream) != MSTREAM_KIND_FILE) return 0;
  if (!buffer || count < 0) return -1;
  Stream64* h = static_cast<Stream64*>(stream);
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t r = read(h->fd, dst + done, static_cast<size_t>(count - done));
    if (r < 0) return done > 0 ? done : -1;
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t MStreamWrite64(MHandle stream, const void* data, int32_t count) {
  if (!stream) return -1;
  if (s_Kind(stream) != MSTREAM_KIND_FILE) return 0;
  if (!data || count < 0) return -1;
  Stream64* h = static_cast<Stream64*>(stream);
  const uint8_t* src = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  while (done < count) {
    const ssize_t w = write(h->fd, src + done, static_cast<size_t>(count - done));
    if (w <= 0) {
      if (done == 0) return -1;
      break;
    }
    done += static_cast<int32_t>(w);
  }
  // The size grows by what reached the file, not by what was asked.
  const int64_t end = lseek64(h->fd, 0, SEEK_CUR);
  // Writing 20 bytes at offset 90 of a 100-byte file ends at 110 and raises the size; the same
  // write at offset 10 ends at 30 and does not.
  if (end > h->size) h->size = end;
  return done;
}

// Does not clamp: a position past the end is accepted, as lseek allows, and a negative one gives
// -1. The result is a status, not the new offset.
int32_t MStreamSeek64(MHandle stream, int32_t origin, int64_t offset) {
  if (!stream) return -1;
  if (s_Kind(stream) != MSTREAM_KIND_FILE) return 0;
  const int whence = origin == MSTREAM_SEEK_END ? SEEK_END : origin == MSTREAM_SEEK_CUR ? SEEK_CUR : origin;
  return lseek64(static_cast<Stream64*>(stream)->fd, offset, whence) < 0 ? -1 : 0;
}

int64_t MStreamTell64(MHandle stream) {
  if (!stream) return -1;
  if (s_Kind(stream) != MSTREAM_KIND_FILE) return 0;
  return lseek64(static_cast<Stream64*>(stream)->fd, 0, SEEK_CUR);
}

// Returns the stored size without asking the system, so growth through another handle does not
// show.
int64_t MStreamGetSize64(MHandle stream) {
  if (!stream) return -1;
  if (s_Kind(stream) != MSTREAM_KIND_FILE) return 0;
  return static_cast<Stream64*>(stream)->size;
}

// A file MSTREAM has the same kind value as Stream64 and cannot be told apart, so it belongs in
// MStreamClose, not here. Unknown kinds are left unfreed and give 0.
int32_t MStreamClose64(MHandle stream) {
  if (!stream) return 0;
  const int32_t kind = s_Kind(stream);
  if (kind == MSTREAM_KIND_MEMORY) return MStreamClose(static_cast<MSTREAM*>(stream));
  if (kind != MSTREAM_KIND_FILE) return 0;
  Stream64* h = static_cast<Stream64*>(stream);
  const int rc = close(h->fd);
  MMemFree(nullptr, h);
  return rc == 0 ? 1 : 0;
}

int64_t MStreamFileGetSize64S(const char* path) {
  if (!path) return -1;
  struct stat64 st;
  if (stat64(path, &st) != 0) return -1;
  return st.st_size;
}

int64_t MStreamFileGetSize64W(const MWChar* path) {
  char narrow[MSTREAM_PATH_MAX];
  if (MStreamNarrowPath(path, narrow, sizeof narrow) != MRC_OK) return -1;
  return MStreamFileGetSize64S(narrow);
}
