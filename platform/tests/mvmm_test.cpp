// Virtual-memory manager: swap files and their names, swap order, planted
// files and links, a file-size limit standing in for a full disk, and a
// random run against a byte model.
#include "platform/mvmm.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/mmem.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vmmXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { system(("rm -rf " + path).c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent64* e = readdir64(d))  // 64-bit offsets of the host file system
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

bool isLink(const std::string& path) {
  struct stat64 st;
  return lstat64(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Manager {
  VMMMGR* m = nullptr;
  explicit Manager(MHandle context = nullptr) { EXPECT_EQ(VMM_Create(context, &m), 0); }
  ~Manager() { VMM_Destroy(m); }
  VMMINFO info() const {
    VMMINFO i{};
    EXPECT_EQ(VMM_GetInfo(m, &i), 0);
    return i;
  }
  VMMBLOCK* alloc(uint32_t size, int32_t priority = 0) {
    VMMBLOCK* b = nullptr;
    EXPECT_EQ(VMM_Alloc(m, size, priority, &b), 0);
    return b;
  }
  // Locks, writes `bytes` and unlocks as modified.
  void put(VMMBLOCK* b, const std::vector<uint8_t>& bytes) {
    void* at = nullptr;
    ASSERT_EQ(VMM_Lock(m, b, &at), 0);
    memcpy(at, bytes.data(), bytes.size());
    ASSERT_EQ(VMM_Unlock(m, b, 1), 0);
  }
  std::vector<uint8_t> get(VMMBLOCK* b, size_t n) {
    void* at = nullptr;
    EXPECT_EQ(VMM_Lock(m, b, &at), 0);
    if (!at) return {};
    std::vector<uint8_t> out(static_cast<uint8_t*>(at), static_cast<uint8_t*>(at) + n);
    EXPECT_EQ(VMM_Unlock(m, b, 0), 0);
    return out;
  }
};

TEST(Vmm, SwapFileNamesFollowTheStoragePath) {
  struct Case {
    const char* suffix;  // appended to the directory given
  } cases[] = {{""}, {"/"}, {"\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    TempDir dir;
    Manager v;
    ASSERT_EQ(VMM_SetStoragePath(v.m, (dir.path + c.suffix).c_str()), 0);
    EXPECT_EQ(VMM_IsSetStorageSpace(v.m), 1);
    EXPECT_TRUE(dir.names().empty()) << "the probe file is gone";
    ASSERT_EQ(VMM_SetMaxMem(v.m, 100), 0);
    VMMBLOCK* a = v.alloc(60);
    VMMBLOCK* b = v.alloc(60);
    VMMBLOCK* c3 = v.alloc(60);
    v.put(a, pattern(60, 1));
    v.put(b, pattern(60, 2));  // a goes out
    v.put(c3, pattern(60, 3));  // b goes out
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"vmm_0.tmp", "vmm_1.tmp"}));
    EXPECT_EQ(readFile(dir / "vmm_0.tmp"), pattern(60, 1));
    EXPECT_EQ(readFile(dir / "vmm_1.tmp"), pattern(60, 2));
  }
}

// Limit 100, an unlocked resident 60-byte block P at priority 0: locking a
// second 60-byte block Q first writes P out and frees its contents.
TEST(Vmm, LockingMakesRoomBySwappingOutAnUnlockedBlock) {
  TempDir dir;
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 100), 0);
  VMMBLOCK* p = v.alloc(60);
  VMMBLOCK* q = v.alloc(60);
  v.put(p, pattern(60, 7));
  EXPECT_EQ(v.info().bytesInMemory, 60u);
  void* at = nullptr;
  ASSERT_EQ(VMM_Lock(v.m, q, &at), 0);
  VMMINFO i = v.info();
  EXPECT_EQ(i.bytesInMemory, 60u);
  EXPECT_EQ(i.bytesOnDisk, 60u);
  EXPECT_EQ(i.bytesLocked, 60u);
  EXPECT_EQ(readFile(dir / "vmm_0.tmp"), pattern(60, 7));
  int32_t r = -1, w = -1;
  ASSERT_EQ(VMM_ReadWriteGetBytes(v.m, &r, &w), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(w, 60);
  // Q is locked: P cannot come back.
  EXPECT_EQ(VMM_Lock(v.m, p, &at), 4);
  ASSERT_EQ(VMM_Unlock(v.m, q, 1), 0);
  EXPECT_EQ(v.get(p, 60), pattern(60, 7));  // Q out, P read back
  ASSERT_EQ(VMM_ReadWriteGetTotalBytes(v.m, &r, &w), 0);
  EXPECT_EQ(r, 60);
  EXPECT_EQ(w, 120);
  ASSERT_EQ(VMM_ReadWriteReset(v.m), 0);
  ASSERT_EQ(VMM_ReadWriteGetBytes(v.m, &r, nullptr), 0);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(VMM_ReadWriteGetTotalBytes(v.m, nullptr, &w), 0);
  EXPECT_EQ(w, 120);
}

// An unmodified unlock keeps the swap copy (swapping out again writes
// nothing); a modified one deletes it, and the next swap-out writes anew.
TEST(Vmm, ModifiedUnlockDropsTheSwapCopy) {
  TempDir dir;
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 50), 0);
  VMMBLOCK* p = v.alloc(40);
  VMMBLOCK* q = v.alloc(40);
  v.put(p, pattern(40, 1));
  v.put(q, pattern(40, 2));  // p out: 40 written
  EXPECT_EQ(v.get(p, 40), pattern(40, 1));  // q out: 80
  EXPECT_EQ(v.get(q, 40), pattern(40, 2));  // p's copy is current: no write
  int32_t w = 0;
  VMM_ReadWriteGetTotalBytes(v.m, nullptr, &w);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(v.info().bytesOnDisk, 80u);

  void* at = nullptr;
  ASSERT_EQ(VMM_Lock(v.m, p, &at), 0);  // q's copy is current: no write
  ASSERT_EQ(VMM_Unlock(v.m, p, 1), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vmm_1.tmp"});
  EXPECT_EQ(v.info().bytesOnDisk, 40u);
  EXPECT_EQ(v.get(q, 40), pattern(40, 2));  // p written again
  VMM_ReadWriteGetTotalBytes(v.m, nullptr, &w);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(readFile(dir / "vmm_0.tmp"), pattern(40, 1));
}

// Lists 0 to 2 give up their least recently locked block first, lists 3
// and 4 their most recently locked; lower priorities go first.
TEST(Vmm, SwapOrderFollowsPriorityAndRecency) {
  TempDir dir;
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  VMMBLOCK* c = v.alloc(10, 3);  // file 0
  VMMBLOCK* a = v.alloc(10, 1);  // file 1
  VMMBLOCK* d = v.alloc(10, 3);  // file 2
  VMMBLOCK* b = v.alloc(10, 1);  // file 3
  VMMBLOCK* e = v.alloc(10, 4);  // file 4
  for (VMMBLOCK* x : {e, c, d, a, b}) v.put(x, pattern(10, 9));
  const char* order[] = {"vmm_1.tmp", "vmm_3.tmp", "vmm_2.tmp", "vmm_0.tmp", "vmm_4.tmp"};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(VMM_SetMaxMem(v.m, 40 - 10 * k), 0);
    const auto names = dir.names();
    ASSERT_EQ(names.size(), size_t(k + 1));
    EXPECT_TRUE(std::count(names.begin(), names.end(), order[k])) << "step " << k;
  }
  // SetPriority moves a block to another list.
  ASSERT_EQ(VMM_SetMaxMem(v.m, 20), 0);
  for (VMMBLOCK* x : {a, b}) EXPECT_EQ(v.get(x, 10), pattern(10, 9));
  ASSERT_EQ(VMM_SetPriority(v.m, b, 0), 0);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 10), 0);
  EXPECT_EQ(v.info().bytesInMemory, 10u);
  void* at = nullptr;
  ASSERT_EQ(VMM_Lock2(v.m, a, &at), 0);  // a was still resident: b left first
  EXPECT_EQ(memcmp(at, pattern(10, 9).data(), 10), 0);
}

// A file or a link planted at a swap name is never followed, written or
// truncated: the block takes the next free name, and its data survives.
TEST(Vmm, PlantedFilesAndLinksAreNeverFollowed) {
  TempDir dir, outside;
  writeFile(outside / "target", "outside file");
  writeFile(dir / "vmm_0.tmp", "planted");
  ASSERT_EQ(symlink((outside / "target").c_str(), (dir / "vmm_1.tmp").c_str()), 0);
  ASSERT_EQ(symlink((outside / "nowhere").c_str(), (dir / "vmm_2.tmp").c_str()), 0);
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);  // probe skips the taken names
  ASSERT_EQ(VMM_SetMaxMem(v.m, 64), 0);
  VMMBLOCK* blocks[4];
  for (int k = 0; k < 4; ++k) blocks[k] = v.alloc(64);  // names 0 to 3
  for (int k = 0; k < 4; ++k) v.put(blocks[k], pattern(64, 10 + k));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(v.get(blocks[k], 64), pattern(64, 10 + k)) << k;
  const auto bytesOf = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(readFile(dir / "vmm_0.tmp"), bytesOf("planted"));
  EXPECT_TRUE(isLink(dir / "vmm_1.tmp"));
  EXPECT_TRUE(isLink(dir / "vmm_2.tmp"));
  EXPECT_EQ(readFile(outside / "target"), bytesOf("outside file"));
  EXPECT_EQ(access((outside / "nowhere").c_str(), F_OK), -1);
  EXPECT_EQ(outside.names(), std::vector<std::string>{"target"});

  // A swap file replaced by a link while the block is out is not read: the
  // lock fails and the copy stays for a later try.
  VMMBLOCK* last = blocks[3];
  ASSERT_EQ(VMM_SetMaxMem(v.m, 0), 0);
  std::string swapName;
  for (const auto& n : dir.names())
    if (!isLink(dir / n) && readFile(dir / n) == pattern(64, 13)) swapName = n;
  ASSERT_FALSE(swapName.empty());
  ASSERT_EQ(rename((dir / swapName).c_str(), (outside / "kept").c_str()), 0);
  ASSERT_EQ(symlink((outside / "target").c_str(), (dir / swapName).c_str()), 0);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 64), 0);
  void* at = nullptr;
  EXPECT_EQ(VMM_Lock(v.m, last, &at), 0x1006);
  // Another file there (not the one written) is refused the same way.
  ASSERT_EQ(unlink((dir / swapName).c_str()), 0);
  writeFile(dir / swapName, std::string(64, 'x'));
  EXPECT_EQ(VMM_Lock(v.m, last, &at), 0x1006);
  EXPECT_EQ(v.info().bytesInMemory, 0u);
  ASSERT_EQ(rename((outside / "kept").c_str(), (dir / swapName).c_str()), 0);
  EXPECT_EQ(v.get(last, 64), pattern(64, 13));
  EXPECT_EQ(readFile(outside / "target"), bytesOf("outside file"));
}

// A file-size limit makes every swap write fail part way: the lock that
// needed the room reports 0x1007, the block that could not be written stays
// in memory with its bytes, and no partial file is left.
TEST(Vmm, FullDiskReportsTheWriteAndKeepsTheData) {
  TempDir dir;
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 5000), 0);
  VMMBLOCK* a = v.alloc(4000);
  VMMBLOCK* b = v.alloc(4000);
  v.put(a, pattern(4000, 21));

  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit lim = old;
  lim.rlim_cur = 1000;
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  void* at = nullptr;
  const MRESULT rc = VMM_Lock(v.m, b, &at);
  const auto namesDuring = dir.names();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(rc, 0x1007);
  EXPECT_TRUE(namesDuring.empty());
  const VMMINFO i = v.info();
  EXPECT_EQ(i.bytesInMemory, 4000u);
  EXPECT_EQ(i.bytesOnDisk, 0u);
  int32_t w = -1;
  VMM_ReadWriteGetTotalBytes(v.m, nullptr, &w);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(v.get(a, 4000), pattern(4000, 21));
  // With room on the disk again the same lock goes through.
  ASSERT_EQ(VMM_Lock(v.m, b, &at), 0);
  ASSERT_EQ(VMM_Unlock(v.m, b, 1), 0);
  EXPECT_EQ(v.get(a, 4000), pattern(4000, 21));
}

TEST(Vmm, StoragePathProbeAndRefusals) {
  TempDir dir;
  writeFile(dir / "plain", "x");
  Manager v;
  EXPECT_EQ(VMM_SetStoragePath(v.m, (dir / "missing").c_str()), 0x1008);
  EXPECT_EQ(VMM_SetStoragePath(v.m, (dir / "plain").c_str()), 0x1008);
  EXPECT_EQ(VMM_IsSetStorageSpace(v.m), 0);
  EXPECT_EQ(VMM_SetStoragePath(v.m, ""), 2);
  EXPECT_EQ(VMM_SetStoragePath(v.m, "\\"), 2);
  EXPECT_EQ(VMM_SetStoragePath(v.m, nullptr), 2);
  EXPECT_EQ(VMM_SetStoragePath(nullptr, dir.path.c_str()), 2);
  const std::string longPath = "/tmp/" + std::string(VMM_PATH_MAX, 'a');
  EXPECT_EQ(VMM_SetStoragePath(v.m, longPath.c_str()), 2);
  EXPECT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  EXPECT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 5);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"plain"});
  EXPECT_EQ(VMM_IsSetStorageSpace(nullptr), 0);
}

TEST(Vmm, ArgumentChecksAndLimits) {
  VMMMGR* none = nullptr;
  EXPECT_EQ(VMM_Create(nullptr, nullptr), 2);
  EXPECT_EQ(VMM_Destroy(none), 0);
  Manager v, other;
  VMMBLOCK* b = nullptr;
  EXPECT_EQ(VMM_Alloc(v.m, 10, 5, &b), 2);
  EXPECT_EQ(VMM_Alloc(v.m, 10, -1, &b), 2);
  EXPECT_EQ(VMM_Alloc(v.m, 0, 0, &b), 2);
  EXPECT_EQ(VMM_Alloc(v.m, 10, 0, nullptr), 2);
  EXPECT_EQ(VMM_Alloc(nullptr, 10, 0, &b), 2);
  ASSERT_EQ(VMM_SetMaxMem(v.m, 1000), 0);
  ASSERT_EQ(VMM_SetStorageSpace(v.m, 500), 0);
  EXPECT_EQ(VMM_SetStorageSpace(v.m, -1), 2);
  EXPECT_EQ(VMM_SetMaxMem(v.m, -1), 2);
  EXPECT_EQ(VMM_Alloc(v.m, 1001, 0, &b), 4);  // over the memory limit
  VMMBLOCK* big = v.alloc(900);
  void* at = nullptr;
  ASSERT_EQ(VMM_Lock(v.m, big, &at), 0);
  EXPECT_EQ(VMM_Alloc(v.m, 601, 0, &b), 4);  // over limit + space - in memory
  VMMBLOCK* small = v.alloc(600);
  // No storage path: nothing can be swapped out.
  EXPECT_EQ(VMM_Lock(v.m, small, &at), 4);
  ASSERT_EQ(VMM_Unlock(v.m, big, 0), 0);
  EXPECT_EQ(VMM_Lock(v.m, small, &at), 4);

  // Blocks of another manager, freed blocks and bad priorities.
  VMMBLOCK* foreign = other.alloc(10);
  EXPECT_EQ(VMM_Lock(v.m, foreign, &at), 2);
  EXPECT_EQ(VMM_Unlock(v.m, foreign, 0), 2);
  EXPECT_EQ(VMM_Free(v.m, foreign), 2);
  EXPECT_EQ(VMM_SetPriority(v.m, foreign, 1), 2);
  EXPECT_EQ(VMM_SetPriority(v.m, small, 5), 2);
  EXPECT_EQ(VMM_Lock(v.m, small, nullptr), 2);
  EXPECT_EQ(VMM_Free(v.m, small), 0);
  EXPECT_EQ(VMM_Free(v.m, small), 2);
  EXPECT_EQ(VMM_Free(v.m, nullptr), 2);
  EXPECT_EQ(VMM_GetInfo(v.m, nullptr), 2);
  EXPECT_EQ(VMM_SetNotify(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(VMM_ReadWriteReset(nullptr), 2);
  EXPECT_EQ(VMM_ReadWriteGetBytes(nullptr, nullptr, nullptr), 2);
  const VMMINFO i = v.info();
  EXPECT_EQ(i.memoryLimit, 1000);
  EXPECT_EQ(i.storageSpace, 500);
  EXPECT_EQ(i.bytesInMemory, 900u);
  EXPECT_EQ(i.bytesLocked, 0u);
}

// The low-memory callback gets the bytes still missing; its non-zero answer
// is the lock's result, 0 means it released memory and swapping is retried.
struct NotifyState {
  VMMMGR* m;
  VMMBLOCK* release;
  MRESULT answer;
  std::vector<std::pair<int32_t, uint32_t>> calls;
};
MRESULT recordNotify(int32_t event, uint32_t needed, MHandle user) {
  auto* s = static_cast<NotifyState*>(user);
  s->calls.emplace_back(event, needed);
  if (s->release) {
    VMM_Free(s->m, s->release);
    s->release = nullptr;
  }
  return s->answer;
}

TEST(Vmm, LowMemoryCallbackIsAskedOnce) {
  Manager v;
  ASSERT_EQ(VMM_SetMaxMem(v.m, 100), 0);
  VMMBLOCK* a = v.alloc(70);
  VMMBLOCK* b = v.alloc(50);
  void* at = nullptr;
  ASSERT_EQ(VMM_Lock(v.m, a, &at), 0);
  NotifyState s{v.m, nullptr, 7, {}};
  ASSERT_EQ(VMM_SetNotify(v.m, &recordNotify, &s), 0);
  EXPECT_EQ(VMM_Lock(v.m, b, &at), 7);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0], std::make_pair(VMM_NOTIFY_LOW_MEMORY, 20u));  // 70 - (100 - 50)
  s.answer = 0;
  EXPECT_EQ(VMM_Lock(v.m, b, &at), 4);  // nothing released
  EXPECT_EQ(s.calls.size(), 2u);
  s.release = a;  // the callback frees the locked block
  EXPECT_EQ(VMM_Lock(v.m, b, &at), 0);
  EXPECT_EQ(v.info().bytesInMemory, 50u);
}

// Blocks inside a pool context: everything comes back to the pool.
TEST(Vmm, PoolContextGetsAllItsMemoryBack) {
  std::vector<uint8_t> room(64 * 1024);
  MHandle pool = MMemMgrCreate(room.data(), uint32_t(room.size()));
  const MMEMPOOL before = *static_cast<MMEMPOOL*>(pool);
  TempDir dir;
  {
    Manager v(pool);
    ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
    ASSERT_EQ(VMM_SetMaxMem(v.m, 3000), 0);
    std::vector<VMMBLOCK*> blocks;
    for (int k = 0; k < 6; ++k) blocks.push_back(v.alloc(1000 + k));
    for (int k = 0; k < 6; ++k) v.put(blocks[k], pattern(1000 + k, k));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(v.get(blocks[k], 1000 + k), pattern(1000 + k, k));
    EXPECT_FALSE(dir.names().empty());
  }
  EXPECT_TRUE(dir.names().empty()) << "destroy deletes the swap files";
  const MMEMPOOL after = *static_cast<MMEMPOOL*>(pool);
  EXPECT_EQ(after.bumpStart, before.bumpStart);
  EXPECT_EQ(after.bumpUnits, before.bumpUnits);
}

// Random locks, unlocks, frees and priority changes against a byte model:
// every restored block equals what was last written, the bytes in memory
// never pass the limit, and the swap directory holds exactly the copies
// counted on disk.
TEST(Vmm, RandomRunAgainstAByteModel) {
  TempDir dir;
  Manager v;
  ASSERT_EQ(VMM_SetStoragePath(v.m, dir.path.c_str()), 0);
  const int32_t limit = 6000;
  ASSERT_EQ(VMM_SetMaxMem(v.m, limit), 0);
  std::mt19937 rng(20261214);
  struct Held {
    std::vector<uint8_t> bytes;
    bool locked = false;
    bool written = false;
  };
  std::map<VMMBLOCK*, Held> model;
  std::vector<VMMBLOCK*> order;
  for (int step = 0; step < 1200; ++step) {
    SCOPED_TRACE(step);
    const int op = int(rng() % 10);
    if (op == 0 || order.size() < 3) {
      const uint32_t size = 1 + rng() % 2500;
      VMMBLOCK* b = nullptr;
      ASSERT_EQ(VMM_Alloc(v.m, size, int32_t(rng() % 5), &b), 0);
      model[b].bytes.assign(size, 0);
      order.push_back(b);
      continue;
    }
    VMMBLOCK* b = order[rng() % order.size()];
    Held& h = model[b];
    if (op == 1 && order.size() > 4) {
      ASSERT_EQ(VMM_Free(v.m, b), 0);
      model.erase(b);
      order.erase(std::find(order.begin(), order.end(), b));
    } else if (op == 2) {
      ASSERT_EQ(VMM_SetPriority(v.m, b, int32_t(rng() % 5)), 0);
    } else if (h.locked) {
      const bool modify = rng() % 2;
      if (modify) {
        void* at = nullptr;
        ASSERT_EQ(VMM_Lock(v.m, b, &at), 0);  // already resident
        h.bytes = pattern(h.bytes.size(), rng());
        memcpy(at, h.bytes.data(), h.bytes.size());
        h.written = true;
      }
      ASSERT_EQ(VMM_Unlock(v.m, b, modify), 0);
      h.locked = false;
    } else {
      void* at = nullptr;
      const MRESULT rc = VMM_Lock(v.m, b, &at);
      if (rc == 4) {
        // Only when the locked blocks leave no room.
        uint32_t lockedBytes = 0;
        for (auto& e : model)
          if (e.second.locked) lockedBytes += uint32_t(e.second.bytes.size());
        ASSERT_GT(lockedBytes + h.bytes.size(), uint32_t(limit));
        continue;
      }
      ASSERT_EQ(rc, 0);
      h.locked = true;
      if (h.written) {
        ASSERT_EQ(memcmp(at, h.bytes.data(), h.bytes.size()), 0);
      }
    }
    const VMMINFO i = v.info();
    ASSERT_LE(i.bytesInMemory, uint32_t(limit));
    uint32_t onDisk = 0;
    for (const auto& n : dir.names()) {
      struct stat64 st;
      ASSERT_EQ(stat64((dir / n).c_str(), &st), 0);
      onDisk += uint32_t(st.st_size);
    }
    ASSERT_EQ(onDisk, i.bytesOnDisk);
  }
  int32_t r = 0, w = 0;
  VMM_ReadWriteGetTotalBytes(v.m, &r, &w);
  EXPECT_GT(r, 0);
  EXPECT_GT(w, 0);
}

}  // namespace
