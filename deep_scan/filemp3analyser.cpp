#include "deep_scan/filemp3analyser.h"

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/idevice.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

// kbit/s by bitrate index (ISO/IEC 11172-3 and 13818-3); 0: free or invalid.
constexpr uint16_t kMpeg1Bitrates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
};
constexpr uint16_t kMpeg2Bitrates[3][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

constexpr uint64_t kZeroRun = 512;  // zero bytes skipped after the tag
constexpr uint64_t kId3v1Bytes = 128;

bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

}  // namespace

bool DecodeSynchsafeSize(const uint8_t bytes[4], uint32_t* size) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (bytes[i] & 0x80) return false;
        v = (v << 7) | bytes[i];
    }
    *size = v;
    return true;
}

uint32_t GetMpegFrameLength(uint8_t b1, uint8_t b2) {
    const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
    const int rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (version == 1 || layer == 0 || rateIndex == 3) return 0;
    const int row = 3 - layer;  // layer bits 3, 2, 1: Layer I, II, III
    const uint16_t* bitrates = version == 3 ? kMpeg1Bitrates[row] : kMpeg2Bitrates[row];
    const uint32_t kbps = bitrates[b2 >> 4];
    const uint32_t rate = kSampleRates[version][rateIndex];
    if (kbps == 0 || rate == 0) return 0;
    if (layer == 1) return (version == 3 ? 144000 : 72000) * kbps / rate + padding;
    if (layer == 2) return 144000 * kbps / rate + padding;
    return (12000 * kbps / rate + padding) * 4;
}

FileMP3Analyser::FileMP3Analyser() : IRawFileAnalyser(RAW_FILE_TYPE_MP3) {}

bool FileMP3Analyser::Match(ByteView u) {
    return u.Equals(0, "ID3");
}

int FileMP3Analyser::MatchFrameChain(ByteView u, size_t* needed) {
    *needed = 0;
    if (u.U8(0) != 0xFF || (u.U8(1) & 0xE0) != 0xE0) return 0;
    // Layer I is FF FF or FF FE: machine code and tables are full of it, and
    // no .mp3 holds it.
    if (((u.U8(1) >> 1) & 3) == 3) return 0;
    const uint32_t length = GetMpegFrameLength(u.U8(1), u.U8(2));
    if (length == 0) return 0;
    if (!u.Has(length, 3)) {
        *needed = size_t{length} + 3;
        return -1;
    }
    // Same sync, version and layer (the protection bit may differ) and the
    // same sample rate; a bitrate of its own that makes a frame.
    const uint8_t b1 = u.U8(length + 1), b2 = u.U8(length + 2);
    if (u.U8(length) != 0xFF || (b1 & 0xFE) != (u.U8(1) & 0xFE)) return 0;
    if (((b2 >> 2) & 3) != ((u.U8(2) >> 2) & 3) || GetMpegFrameLength(b1, b2) == 0) return 0;
    return 1;
}

bool FileMP3Analyser::MatchFrames(ByteView u) {
    size_t needed = 0;
    return MatchFrameChain(u, &needed) == 1;
}

bool FileMP3Analyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_MP3>(RawUnit(unit), info) ||
           PlainRow<MatchFrames, RAW_FILE_TYPE_MP3>(RawUnit(unit), info);
}

bool FileMP3Analyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    const uint8_t* head = w.GetAt(0, 10);
    if (!head || head[3] != 3) return false;
    uint32_t tagSize = 0;
    if (!DecodeSynchsafeSize(head + 6, &tagSize)) return false;
    uint64_t pos = uint64_t{tagSize} + 10;
    for (uint64_t skipped = 0; skipped < kZeroRun; ++skipped, ++pos) {
        const uint8_t* p = w.GetAt(pos);
        if (!p) return false;
        if (*p != 0) break;
    }

    // Frames run on to the device's end: where the audio ends is not known
    // (the frames read so far may be the start of a longer file). A header
    // read past it reads as zeros, so the walk also gives up where it read
    // one across the end.
    const uint64_t sectors = device->GetSectorCount();
    const uint64_t room = sectors > info->m_startSector ? (sectors - info->m_startSector) * w.GetBytesPerSector() : 0;
    bool found = false;
    uint64_t lastEnd = 0;  // the end of the last whole frame
    while (true) {
        const uint8_t* p = w.GetAt(pos, 3);
        if (!p || !IsSync(p)) break;
        found = true;
        const uint32_t length = GetMpegFrameLength(p[1], p[2]);
        if (length == 0) break;
        pos += length;
        lastEnd = pos;
        if (pos > kWalkCap) break;
        p = w.GetAt(pos, 3);
        if (!p) return false;
        if (!IsSync(p)) {
            ++pos;
            if (!w.GetAt(pos, 3)) return false;
        }
    }
    if (IsWalkStopped() || pos + 3 > room) return false;

    // A version 1 tag behind the audio: looked for from the last frame's end
    // on (a tag that starts right there included), up to three bytes later.
    const uint64_t from = lastEnd != 0 && lastEnd < pos ? lastEnd : pos;
    for (uint64_t at = from; at <= pos + 2; ++at) {
        const uint8_t* t = w.GetAt(at, 3);
        if (t && ByteView(t, 3).Equals(0, "TAG")) {
            pos = at + kId3v1Bytes;
            break;
        }
    }
    info->m_size = found ? pos : 0;
    return true;
}
