// Loading result-tree records from a damaged saved scan: the first byte picks
// the kind (FAT, NTFS, carved, root node), the rest is the section payload.
// A load either ends in the store's exception or gives a record that saves
// again; nothing reads out of bounds or leaks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "filesystem/fatprofile.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/rawprofile.h"
#include "filesystem/rootnode.h"
#include "tests/support/memoryrsdata.h"

namespace {

void LoadAndSave(iProfile* profile, CMemoryRSData& in) {
    try {
        while (true) {
            profile->Load(&in);
            CMemoryRSData out;
            out.OpenSection(&RS_SECTION_NODE_TREE);
            profile->Save(&out);
        }
    } catch (const CRSException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CMemoryRSData in(RS_MODE_READ);
    in.AddSection(RS_SECTION_NODE_TREE, std::vector<uint8_t>(data + 1, data + size));
    in.OpenSection(&RS_SECTION_NODE_TREE);
    switch (data[0] % 4) {
        case 0: {
            std::unique_ptr<CFATProfile> p(CFATProfile::Create());
            LoadAndSave(p.get(), in);
            break;
        }
        case 1: {
            std::unique_ptr<CNTFSProfile> p(CNTFSProfile::Create());
            LoadAndSave(p.get(), in);
            break;
        }
        case 2: {
            std::unique_ptr<CRawProfile> p(CRawProfile::Create());
            LoadAndSave(p.get(), in);
            break;
        }
        default: {
            CRootNode* root = CRootNode::Create();
            try {
                root->Load(&in);
                CMemoryRSData out;
                out.OpenSection(&RS_SECTION_NODE_TREE);
                root->Save(&out);
            } catch (const CRSException&) {
            }
            CNode::Release(root);
            break;
        }
    }
    return 0;
}
