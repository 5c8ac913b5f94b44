#include "platform/mvmm.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmem.h"
#include "platform/mstring.h"

struct _tagVMMBLOCK {
  uint32_t size;
  uint8_t* contents;  // null while not resident
  char* swapPath;     // null when the manager has no storage path
  int32_t onDisk;     // 1: the swap file holds the current contents
  uint32_t flags;     // bit 0: locked
  int32_t priority;
  VMMBLOCK* prev;
  VMMBLOCK* next;
  // Identity of the swap file we wrote; a file found there later that is not
  // it is never read.
  uint64_t fileDev;
  uint64_t fileIno;
};

struct _tagVMMMGR {
  MHandle memContext;
  VMMBLOCK* lists[VMM_PRIORITY_COUNT];  // heads; tails are reached through tails[]
  int32_t memoryLimit;
  char* storagePath;  // null: no swapping
  int32_t storageSpace;
  int32_t pathLength;
  int32_t pathBufferLength;
  int32_t nextFileIndex;
  uint32_t bytesInMemory;
  uint32_t bytesOnDisk;
  VMM_NOTIFYPROC notify;
  MHandle notifyUser;
  // Traffic counters wrap like the 32-bit words they are reported as.
  uint32_t bytesRead, bytesWritten;
  uint32_t totalBytesRead, totalBytesWritten;
  VMMBLOCK* tails[VMM_PRIORITY_COUNT];
};

namespace {

constexpr uint32_t kLocked = 1;
// A name taken by a file we did not write is skipped; after this many in a
// row the write is given up.
constexpr int32_t kNameTries = 16;

// Priority 0-4 -> list index; anything else -> 2 (invalid).
MRESULT s_GetEntryFromPriority(int32_t priority, int32_t* entry) {
  if (priority < 0 || priority >= VMM_PRIORITY_COUNT) return MRC_INVALID_PARAM;
  *entry = priority;
  return MRC_OK;
}

void s_AddToList(VMMMGR* m, VMMBLOCK* b) {
  const int32_t e = b->priority;
  b->next = nullptr;
  b->prev = m->tails[e];
  if (m->tails[e]) m->tails[e]->next = b;
  else m->lists[e] = b;
  m->tails[e] = b;
}

void s_RemoveFromList(VMMMGR* m, VMMBLOCK* b) {
  const int32_t e = b->priority;
  if (b->prev) b->prev->next = b->next;
  else m->lists[e] = b->next;
  if (b->next) b->next->prev = b->prev;
  else m->tails[e] = b->prev;
  b->prev = b->next = nullptr;
}

void moveToTail(VMMMGR* m, VMMBLOCK* b) {
  s_RemoveFromList(m, b);
  s_AddToList(m, b);
}

// Whether `b` is a block of this manager; compares addresses only, so a
// stale or foreign pointer is never read.
bool holdsBlock(const VMMMGR* m, const VMMBLOCK* b) {
  for (int32_t e = 0; e < VMM_PRIORITY_COUNT; ++e)
    for (const VMMBLOCK* c = m->lists[e]; c; c = c->next)
      if (c == b) return true;
  return false;
}

// Formats the swap name of file number `index` into `out` (the manager's
// path buffer length); false when it does not fit.
bool s_GetFilePathFromIndex(const VMMMGR* m, int32_t index, char* out) {
  const bool slash = m->storagePath[m->pathLength - 1] == '/';
  const int32_t n = slash ? MSSnprintf(out, m->pathBufferLength, "%svmm_%d.tmp", m->storagePath, index)
                          : MSSnprintf(out, m->pathBufferLength, "%s%cvmm_%d.tmp", m->storagePath, '/', index);
  return n > 0;
}

// Next file number, kept non-negative so names stay within the buffer.
int32_t takeFileIndex(VMMMGR* m) {
  const int32_t index = m->nextFileIndex;
  m->nextFileIndex = index == INT32_MAX ? 0 : index + 1;
  return index;
}

bool writeAll(int fd, const uint8_t* data, uint32_t size) {
  while (size > 0) {
    const ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<uint32_t>(w);
  }
  return true;
}

bool readAll(int fd, uint8_t* data, uint32_t size) {
  while (size > 0) {
    const ssize_t r = read(fd, data, size);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    size -= static_cast<uint32_t>(r);
  }
  return true;
}

// Creates `path` exclusively and writes `size` bytes: 0; 5 when something
// already exists at that name (left alone); 0x1008 when it cannot be
// created; 0x1007 when the bytes cannot all be written (the partial file is
// deleted). The new file's identity goes to dev/ino.
MRESULT createAndWrite(const char* path, const uint8_t* data, uint32_t size, uint64_t* dev,
                       uint64_t* ino) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? MRC_ALREADY_EXISTS : MRC_OPEN_FAILED;
  struct stat64 st;
  bool ok = fstat64(fd, &st) == 0 && writeAll(fd, data, size);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path);
    return MRC_WRITE_FAILED;
  }
  *dev = st.st_dev;
  *ino = st.st_ino;
  return MRC_OK;
}

// Reads back exactly `size` bytes from the regular file we wrote at `path`.
bool openAndRead(const char* path, uint8_t* data, uint32_t size, uint64_t dev, uint64_t ino) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat64 st;
  const bool ok = fstat64(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == dev &&
                  uint64_t(st.st_ino) == ino && st.st_size == static_cast<off64_t>(size) &&
                  readAll(fd, data, size);
  close(fd);
  return ok;
}

// Writes the block's contents to its swap file. A name already taken by
// another file is given up for the next file number.
MRESULT writeSwapFile(VMMMGR* m, VMMBLOCK* b) {
  for (int32_t t = 0; t < kNameTries; ++t) {
    const MRESULT rc = createAndWrite(b->swapPath, b->contents, b->size, &b->fileDev, &b->fileIno);
    if (rc != MRC_ALREADY_EXISTS) return rc == MRC_OK ? MRC_OK : MRC_WRITE_FAILED;
    if (!s_GetFilePathFromIndex(m, takeFileIndex(m), b->swapPath)) return MRC_WRITE_FAILED;
  }
  return MRC_WRITE_FAILED;
}

// Drops the swap copy of a block (the file and its share of bytes on disk).
void dropSwapCopy(VMMMGR* m, VMMBLOCK* b) {
  if (!b->onDisk) return;
  unlink(b->swapPath);
  m->bytesOnDisk -= b->size;
  b->onDisk = 0;
}

void freeContents(VMMMGR* m, VMMBLOCK* b) {
  if (!b->contents) return;
  MMemFree(m->memContext, b->contents);
  b->contents = nullptr;
  m->bytesInMemory -= b->size;
}

void s_ReleaseBlock(VMMMGR* m, VMMBLOCK* b) {
  s_RemoveFromList(m, b);
  freeContents(m, b);
  if (b->swapPath) {
    dropSwapCopy(m, b);
    MMemFree(m->memContext, b->swapPath);
  }
  MMemFree(m->memContext, b);
}

// Swaps unlocked resident blocks out until at most `target` bytes are in
// memory: lists 0-2 least recently locked first, lists 3 and 4 most
// recently locked first.
MRESULT s_Write2FileAndFreeMemory(VMMMGR* m, int64_t target) {
  if (m->bytesInMemory <= target) return MRC_OK;
  if (!m->storagePath) return MRC_NO_MEMORY;
  MRESULT last = MRC_NO_MEMORY;
  for (int32_t e = 0; e < VMM_PRIORITY_COUNT; ++e) {
    const bool fromHead = e <= 2;
    for (VMMBLOCK* b = fromHead ? m->lists[e] : m->tails[e]; b;) {
      VMMBLOCK* following = fromHead ? b->next : b->prev;
      if ((b->flags & kLocked) || !b->contents || !b->swapPath) {
        b = following;
        continue;
      }
      if (!b->onDisk) {
        last = writeSwapFile(m, b);
        if (last != MRC_OK) {
          b = following;
          continue;
        }
        b->onDisk = 1;
        m->bytesOnDisk += b->size;
        m->bytesWritten += b->size;
        m->totalBytesWritten += b->size;
      }
      freeContents(m, b);
      if (m->bytesInMemory <= target) return MRC_OK;
      b = following;
    }
  }
  return last == MRC_WRITE_FAILED ? MRC_WRITE_FAILED : MRC_NO_MEMORY;
}

MRESULT s_Write2FileAndFreeMemoryEx(VMMMGR* m, int64_t target) {
  const MRESULT rc = s_Write2FileAndFreeMemory(m, target);
  if (rc != MRC_NO_MEMORY || !m->notify) return rc;
  const int64_t needed = int64_t{m->bytesInMemory} - target;
  const MRESULT cb = m->notify(VMM_NOTIFY_LOW_MEMORY, static_cast<uint32_t>(needed), m->notifyUser);
  return cb == MRC_OK ? s_Write2FileAndFreeMemory(m, target) : cb;
}

MRESULT s_VMM_Lock(VMMMGR* m, VMMBLOCK* b, void** address, bool restore) {
  if (!m || !b || !address || !holdsBlock(m, b)) return MRC_INVALID_PARAM;
  int32_t entry;
  if (s_GetEntryFromPriority(b->priority, &entry) != MRC_OK) return MRC_INVALID_PARAM;
  if (!b->contents) {
    const int64_t room = int64_t{m->memoryLimit} - m->bytesInMemory;
    if (room < b->size) {
      const int64_t target = int64_t{m->memoryLimit} - b->size;
      if (target < 0) {
        moveToTail(m, b);
        return MRC_NO_MEMORY;
      }
      const MRESULT rc = s_Write2FileAndFreeMemoryEx(m, target);
      // The callback may have freed blocks, this one among them.
      if (!holdsBlock(m, b)) return MRC_INVALID_PARAM;
      if (rc != MRC_OK) return rc;
      if (int64_t{m->memoryLimit} - m->bytesInMemory < b->size) {
        moveToTail(m, b);
        return MRC_NO_MEMORY;
      }
    }
    uint8_t* data = static_cast<uint8_t*>(MMemAlloc(m->memContext, b->size));
    if (!data) return MRC_NO_MEMORY;
    if (restore && b->onDisk && b->swapPath) {
      if (!openAndRead(b->swapPath, data, b->size, b->fileDev, b->fileIno)) {
        MMemFree(m->memContext, data);
        return MRC_READ_FAILED;
      }
      m->bytesRead += b->size;
      m->totalBytesRead += b->size;
    }
    b->contents = data;
    m->bytesInMemory += b->size;
  }
  b->flags |= kLocked;
  *address = b->contents;
  moveToTail(m, b);
  return MRC_OK;
}

}  // namespace

MRESULT VMM_Create(MHandle memContext, VMMMGR** manager) {
  if (!manager) return MRC_INVALID_PARAM;
  VMMMGR* m = static_cast<VMMMGR*>(MMemAlloc(memContext, sizeof(VMMMGR)));
  if (!m) return MRC_NO_MEMORY;
  MMemSet(m, 0, sizeof(VMMMGR));
  m->memContext = memContext;
  m->memoryLimit = INT32_MAX;
  m->storageSpace = INT32_MAX;
  *manager = m;
  return MRC_OK;
}

MRESULT VMM_Destroy(VMMMGR* m) {
  if (!m) return MRC_OK;
  for (int32_t e = 0; e < VMM_PRIORITY_COUNT; ++e)
    while (m->lists[e]) s_ReleaseBlock(m, m->lists[e]);
  MMemFree(m->memContext, m->storagePath);
  MMemFree(m->memContext, m);
  return MRC_OK;
}

MRESULT VMM_SetStoragePath(VMMMGR* m, const char* directory) {
  if (!m || !directory || !directory[0]) return MRC_INVALID_PARAM;
  if (m->storagePath) return MRC_ALREADY_EXISTS;
  int32_t length = 0;
  while (directory[length] && length <= VMM_PATH_MAX) ++length;
  if (length > VMM_PATH_MAX) return MRC_INVALID_PARAM;
  if (directory[length - 1] == '\\') --length;
  if (length == 0) return MRC_INVALID_PARAM;

  char* path = static_cast<char*>(MMemAlloc(m->memContext, static_cast<uint32_t>(length) + 1));
  char* probe = static_cast<char*>(MMemAlloc(m->memContext, static_cast<uint32_t>(length + VMM_PATH_ROOM)));
  if (!path || !probe) {
    MMemFree(m->memContext, path);
    MMemFree(m->memContext, probe);
    return MRC_NO_MEMORY;
  }
  MMemCpy(path, directory, static_cast<uint32_t>(length));
  path[length] = 0;
  m->storagePath = path;
  m->pathLength = length;
  m->pathBufferLength = length + VMM_PATH_ROOM;

  // Probe: four bytes out and back in a file of our own.
  static const uint8_t kTest[4] = {'t', 'e', 's', 't'};
  MRESULT rc = MRC_OPEN_FAILED;
  for (int32_t index = 0; index < kNameTries && rc == MRC_OPEN_FAILED; ++index) {
    uint64_t dev = 0, ino = 0;
    if (!s_GetFilePathFromIndex(m, index, probe)) break;
    const MRESULT w = createAndWrite(probe, kTest, sizeof kTest, &dev, &ino);
    if (w == MRC_ALREADY_EXISTS) continue;
    if (w != MRC_OK) {
      rc = w;
      break;
    }
    uint8_t back[4] = {0, 0, 0, 0};
    rc = openAndRead(probe, back, sizeof back, dev, ino) && MMemCmp(back, kTest, 4) == 0 ? MRC_OK
                                                                                       : MRC_READ_FAILED;
    unlink(probe);
  }
  MMemFree(m->memContext, probe);
  if (rc != MRC_OK) {
    MMemFree(m->memContext, m->storagePath);
    m->storagePath = nullptr;
    m->pathLength = m->pathBufferLength = 0;
  }
  return rc;
}

MRESULT VMM_SetStorageSpace(VMMMGR* m, int32_t bytes) {
  if (!m || bytes < 0) return MRC_INVALID_PARAM;
  m->storageSpace = bytes;
  return MRC_OK;
}

int32_t VMM_IsSetStorageSpace(VMMMGR* m) { return m && m->storagePath ? 1 : 0; }

MRESULT VMM_SetMaxMem(VMMMGR* m, int32_t bytes) {
  if (!m || bytes < 0) return MRC_INVALID_PARAM;
  if (m->memoryLimit == 0 || static_cast<uint32_t>(bytes) >= m->bytesInMemory) {
    m->memoryLimit = bytes;
    return MRC_OK;
  }
  const MRESULT rc = s_Write2FileAndFreeMemoryEx(m, bytes);
  if (rc == MRC_OK) m->memoryLimit = bytes;
  return rc;
}

MRESULT VMM_SetNotify(VMMMGR* m, VMM_NOTIFYPROC callback, MHandle user) {
  if (!m) return MRC_INVALID_PARAM;
  m->notify = callback;
  m->notifyUser = user;
  return MRC_OK;
}

MRESULT VMM_Alloc(VMMMGR* m, uint32_t size, int32_t priority, VMMBLOCK** block) {
  int32_t entry;
  if (!m || !block || size == 0 || s_GetEntryFromPriority(priority, &entry) != MRC_OK)
    return MRC_INVALID_PARAM;
  const int64_t room = int64_t{m->memoryLimit} + m->storageSpace - m->bytesInMemory - m->bytesOnDisk;
  if (size > static_cast<uint32_t>(m->memoryLimit) || int64_t{size} > room) return MRC_NO_MEMORY;
  VMMBLOCK* b = static_cast<VMMBLOCK*>(MMemAlloc(m->memContext, sizeof(VMMBLOCK)));
  if (!b) return MRC_NO_MEMORY;
  MMemSet(b, 0, sizeof(VMMBLOCK));
  b->size = size;
  b->priority = entry;
  if (m->storagePath) {
    b->swapPath = static_cast<char*>(MMemAlloc(m->memContext, static_cast<uint32_t>(m->pathBufferLength)));
    if (!b->swapPath || !s_GetFilePathFromIndex(m, m->nextFileIndex, b->swapPath)) {
      MMemFree(m->memContext, b->swapPath);
      MMemFree(m->memContext, b);
      return MRC_NO_MEMORY;
    }
    takeFileIndex(m);
  }
  s_AddToList(m, b);
  *block = b;
  return MRC_OK;
}

MRESULT VMM_Free(VMMMGR* m, VMMBLOCK* b) {
  if (!m || !b || !holdsBlock(m, b)) return MRC_INVALID_PARAM;
  s_ReleaseBlock(m, b);
  return MRC_OK;
}

MRESULT VMM_Lock(VMMMGR* m, VMMBLOCK* b, void** address) { return s_VMM_Lock(m, b, address, true); }

MRESULT VMM_Lock2(VMMMGR* m, VMMBLOCK* b, void** address) { return s_VMM_Lock(m, b, address, false); }

MRESULT VMM_Unlock(VMMMGR* m, VMMBLOCK* b, int32_t modified) {
  if (!m || !b || !holdsBlock(m, b)) return MRC_INVALID_PARAM;
  if (modified && b->contents) dropSwapCopy(m, b);
  b->flags &= ~kLocked;
  return MRC_OK;
}

MRESULT VMM_SetPriority(VMMMGR* m, VMMBLOCK* b, int32_t priority) {
  int32_t entry;
  if (!m || !b || s_GetEntryFromPriority(priority, &entry) != MRC_OK || !holdsBlock(m, b))
    return MRC_INVALID_PARAM;
  if (b->priority == entry) return MRC_OK;
  s_RemoveFromList(m, b);
  b->priority = entry;
  s_AddToList(m, b);
  return MRC_OK;
}

MRESULT VMM_GetInfo(VMMMGR* m, VMMINFO* info) {
  if (!m || !info) return MRC_INVALID_PARAM;
  uint32_t locked = 0;
  for (int32_t e = 0; e < VMM_PRIORITY_COUNT; ++e)
    for (const VMMBLOCK* b = m->lists[e]; b; b = b->next)
      if ((b->flags & kLocked) && b->contents) locked += b->size;
  *info = VMMINFO{m->memoryLimit, m->storageSpace, m->bytesInMemory, m->bytesOnDisk, locked};
  return MRC_OK;
}

MRESULT VMM_ReadWriteReset(VMMMGR* m) {
  if (!m) return MRC_INVALID_PARAM;
  m->bytesRead = m->bytesWritten = 0;
  return MRC_OK;
}

MRESULT VMM_ReadWriteGetBytes(VMMMGR* m, int32_t* bytesRead, int32_t* bytesWritten) {
  if (!m) return MRC_INVALID_PARAM;
  if (bytesRead) *bytesRead = static_cast<int32_t>(m->bytesRead);
  if (bytesWritten) *bytesWritten = static_cast<int32_t>(m->bytesWritten);
  return MRC_OK;
}

MRESULT VMM_ReadWriteGetTotalBytes(VMMMGR* m, int32_t* bytesRead, int32_t* bytesWritten) {
  if (!m) return MRC_INVALID_PARAM;
  if (bytesRead) *bytesRead = static_cast<int32_t>(m->totalBytesRead);
  if (bytesWritten) *bytesWritten = static_cast<int32_t>(m->totalBytesWritten);
  return MRC_OK;
}
