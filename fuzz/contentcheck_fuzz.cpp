// The content check's end tests over arbitrary bytes as one file's data: the
// cheap look and the walk from the head of every type, among them libjpeg's
// decoding of hostile entropy-coded data, zlib over zip members, gzip and
// PDF streams: nothing may read out of bounds, leak, or run without end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kAnalysers[] = {"JPG", "PNG", "GIF", "ZIP", "PDF", "MP3", "OGG", "MP4", "MKV",
                                             "FLV", "GZ",  "BMP", "SWF", "ASF", "RIFF", "MID", "TAR", "RAR", "PSP"};
    if (size < 2) return 0;
    // The first byte picks the type and the cluster, the rest is the file.
    const uint8_t pick = data[0];
    const char* analyser = kAnalysers[(pick & 0x1F) % (sizeof kAnalysers / sizeof kAnalysers[0])];
    const uint64_t tailSpan = (pick & 0x20) ? 4096 : 512;
    const bool whole = (pick & 0x40) != 0;
    CMemoryDevice device(fuzzsupport::SectorBytes(data + 1, size - 1, 512), 512);
    CFileByteReader reader(&device, size - 1, 512);
    CFileEndCheck check(reader, tailSpan);
    (void)check.Check(analyser, whole);
    return 0;
}
