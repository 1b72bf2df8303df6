// A whole FAT search over any disk bytes: evidence from every block, the
// candidates, and the tree of each one that is found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/searchedpartitioninfo.h"
#include "fuzz/fuzzsupport.h"
#include "tools/api/searchstatistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Small inputs stand for the start of a disk; the rest of a block is zeros.
    CMemoryDevice dev(fuzzsupport::SectorBytes(data, size, 512, 8), 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;

    CFATSearchController controller;
    std::vector<CSearchedPartitionInfo*> found;
    fuzzsupport::SearchInBlocks(controller, dev, 512, found);
    fuzzsupport::BuildTreesAndFree(controller, dev, found);
    return 0;
}
