// The whole NTFS tree build over any volume bytes: cluster 0 holds a boot
// sector (its sector and cluster sizes are taken when usable), the MFT runs
// from cluster 1 to the end of the bytes, and every record position of it is
// a record area the scan would have met. The tree that comes out is walked,
// every file's extents listed and its resident data reread, then freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "filesystem/mftinfo.h"
#include "filesystem/node.h"
#include "filesystem/ntfsattributedata.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/ntfstreebuilder.h"
#include "filesystem/profile.h"
#include "fuzz/fuzzsupport.h"
#include "tools/api/byteview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A few hundred records at most: the build stays well inside the time
    // and memory a run allows.
    if (size < 512 || size > (1u << 20)) return 0;
    const ByteView boot(data, 512);
    const uint32_t bps = boot.Le16(11) == 4096 ? 4096 : 512;
    uint32_t spc = boot.U8(13);
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) spc = 8;
    const uint64_t sectors = size / bps;
    const uint64_t clusters = sectors / spc;
    if (clusters < 2) return 0;

    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    db->m_fullTreeBuild = 1;
    CMFTInfo mft;
    mft.m_sector = spc;
    mft.m_runs.push_back(new CDataRun{1, 0, clusters - 1});
    std::list<CMFTInfo*> mftList{&mft};
    std::list<CFileRecordPos> areas;
    CFileRecordPos pos;
    pos.m_firstSector = spc;
    pos.m_count = (sectors - spc) / 2;
    areas.push_back(pos);
    CSearchedNTFSPartitionInfo partition;
    partition.m_clusterBaseSector = 0;
    partition.m_sectorsPerCluster = static_cast<uint8_t>(spc);
    partition.m_sectorCount = sectors;
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &areas);
    // A trailing part sector is not on the disk.
    CMemoryDevice device(std::vector<uint8_t>(data, data + size / bps * bps), bps);

    CNTFSTreeBuilder builder;
    CNode* root = builder.Run(&source, &partition, &device, nullptr, 100);
    std::vector<CNode*> nodes;
    CollectNodesPostOrder(root, nodes);
    std::vector<uint8_t> buffer(4096);
    for (CNode* node : nodes) {
        iProfile* p = node->GetProfile();
        if (!p || p->IsFolder()) continue;
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        uint64_t bytes = 0;
        if (runs && runs->IsResident()) (void)ReadNTFSResidentData(node, &device, &bytes, buffer.data(), 4096);
    }
    DeleteNodeTree(root);
    return 0;
}
