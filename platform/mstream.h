// Byte streams over a caller's memory block, a growable chain of memory
// chunks, or a file. Byte counts and positions are signed 32-bit; the
// helpers return counts, or 1 for success and 0 for failure.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagMSTREAM MSTREAM;  // opaque

constexpr int32_t MSTREAM_KIND_FILE = 1;
constexpr int32_t MSTREAM_KIND_MEMORY = 2;
constexpr int32_t MSTREAM_CHUNK_BYTES = 16384;   // later chunks of a chain
constexpr int32_t MSTREAM_PATH_MAX = 256;        // narrowed 16-bit paths

// File modes: 1 "rb", 2 "wb", 3 "ab", 4 "rb+", 5 "wb+", 6 "ab+"; other "rb".
constexpr int32_t MSTREAM_MODE_READ = 1;
constexpr int32_t MSTREAM_MODE_WRITE = 2;
constexpr int32_t MSTREAM_MODE_APPEND = 3;
constexpr int32_t MSTREAM_MODE_READ_UPDATE = 4;
constexpr int32_t MSTREAM_MODE_WRITE_UPDATE = 5;
constexpr int32_t MSTREAM_MODE_APPEND_UPDATE = 6;

// Seek origins.
constexpr int32_t MSTREAM_SEEK_BEGIN = 0;
constexpr int32_t MSTREAM_SEEK_END = 1;
constexpr int32_t MSTREAM_SEEK_CUR = 2;

// Non-null block: fixed stream over it (never freed by the stream).
// Null block: growable stream; size hints the first chunk (0: 16,384).
MSTREAM* MStreamOpenFromMemoryBlock(void* block, int32_t size);
MSTREAM* MStreamOpenFromFileS(const char* path, int32_t mode);
// Null when a unit of the path does not fit a byte or the path is longer
// than 255 units: such a path names no file we could open faithfully.
MSTREAM* MStreamOpenFromFileW(const MWChar* path, int32_t mode);
MSTREAM* MStreamFileCreateS(const char* path);
MSTREAM* MStreamFileCreateW(const MWChar* path);

int32_t MStreamRead(MSTREAM* stream, void* buffer, int32_t count);
int32_t MStreamWrite(MSTREAM* stream, const void* data, int32_t count);
// 0 on success; memory streams clamp the target to [0, data size].
int32_t MStreamSeek(MSTREAM* stream, int32_t origin, int32_t offset);
int32_t MStreamTell(MSTREAM* stream);
int32_t MStreamGetSize(MSTREAM* stream);
// Memory streams only: lowers the data size (never raises it); -1 otherwise.
int32_t MStreamSetSize(MSTREAM* stream, int32_t size);
int32_t MStreamFlush(MSTREAM* stream);
int32_t MStreamClose(MSTREAM* stream);
// Copies up to count bytes from the source's position; bytes written.
int32_t MStreamCopy(MSTREAM* source, MSTREAM* destination, int32_t count);

// Memory kind, called by the generic operations.
int32_t EzuStreamMemRead(MSTREAM* stream, void* buffer, int32_t count);
int32_t EzuStreamMemWrite(MSTREAM* stream, const void* data, int32_t count);
int32_t EzuStreamMemSeek(MSTREAM* stream, int32_t origin, int32_t offset);
int32_t EzuStreamMemTell(MSTREAM* stream);
int32_t EzuStreamMemGetSize(MSTREAM* stream);
void EzuStreamMemSetPointer(MSTREAM* stream, int32_t target);
int32_t EzuStreamMemClose(MSTREAM* stream);

// File helpers.
int32_t MStreamFileExistsS(const char* path);
int32_t MStreamFileExistsW(const MWChar* path);
int32_t MStreamFileCopyS(const char* dstPath, const char* srcPath);
int32_t MStreamFileGetSizeS(const char* path);  // -1 when unknown
int32_t MStreamFileDeleteS(const char* path);
int32_t MStreamFileMoveS(const char* dstPath, const char* srcPath);
int32_t MStreamFileRenameS(const char* srcPath, const char* dstPath);

// 64-bit size and position over raw file descriptors. The handle is opaque;
// MStreamClose64 also accepts an MSTREAM of the memory kind.
MHandle MStreamOpenFromFile64S(const char* path, int32_t mode);
MHandle MStreamOpenFromFile64W(const MWChar* path, int32_t mode);
int32_t MStreamRead64(MHandle stream, void* buffer, int32_t count);
int32_t MStreamWrite64(MHandle stream, const void* data, int32_t count);
int32_t MStreamSeek64(MHandle stream, int32_t origin, int64_t offset);
int64_t MStreamTell64(MHandle stream);
int64_t MStreamGetSize64(MHandle stream);
int32_t MStreamClose64(MHandle stream);
int64_t MStreamFileGetSize64S(const char* path);
int64_t MStreamFileGetSize64W(const MWChar* path);

// Narrows a 16-bit path for the file functions: 0, 2 for a null argument or
// a unit above 0xFF, 9 when it needs more than size - 1 bytes.
MRESULT MStreamNarrowPath(const MWChar* path, char* out, int32_t size);
