// Stream access of the header sniffer and its per-format readers.
#pragma once

#include "platform/mstream.h"
#include "platform/mtypes.h"

// The stream with its size; restores the position found at construction.
struct SniffStream {
  MSTREAM* s;
  int32_t size;
  int32_t entry;
  explicit SniffStream(MSTREAM* stream)
      : s(stream), size(MStreamGetSize(stream)), entry(MStreamTell(stream)) {
    if (size < 0) size = 0;
  }
  ~SniffStream() { MStreamSeek(s, 0, entry); }
  SniffStream(const SniffStream&) = delete;
  SniffStream& operator=(const SniffStream&) = delete;
  bool read(void* p, int32_t n) { return n >= 0 && MStreamRead(s, p, n) == n; }
  // Positions outside the data fail: file offsets cannot steer past it.
  bool seek(int64_t pos) { return pos >= 0 && pos <= size && MStreamSeek(s, 0, (int32_t)pos) == 0; }
  bool skip(int64_t n) { return seek((int64_t)MStreamTell(s) + n); }
  int32_t tell() { return MStreamTell(s); }
  int32_t byte() {  // -1 at the end
    uint8_t b;
    return read(&b, 1) ? b : -1;
  }
};

bool SniffFindSvgTag(SniffStream& in);
MRESULT SniffSeekThumbnail(SniffStream& in);
MRESULT SniffJpeg(SniffStream& in, int32_t* size, int32_t* encoding, int32_t* bits);
MRESULT SniffBmp(SniffStream& in, int32_t* size, int32_t* bits);
MRESULT SniffGif(SniffStream& in, int32_t* size, int32_t* bits);
MRESULT SniffPng(SniffStream& in, int32_t* size, int32_t* bits);
MRESULT SniffWbmp(SniffStream& in, int32_t* size, int32_t* bits);
MRESULT SniffTiff(SniffStream& in, int32_t* size, int32_t* bits);
MRESULT SniffIco(SniffStream& in, int32_t* size, int32_t* bits);
// Image blocks of a GIF (2 a broken signature or sub-block chain, 5, 0x1006).
MRESULT SniffGifFrames(SniffStream& in, int32_t* frames);
