// A saved scan comes from disk and may be truncated, bit-flipped or hostile:
// loading one must end normally or in a CRSException, never crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "recovery/devicepointerconverter.h"
#include "recovery/resultfile.h"
#include "recovery/resulttree.h"
#include "recovery/rsdata.h"

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rsfuzzXXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char* dir = mkdtemp(buf.data());
        return std::string(dir ? dir : "/tmp") + "/input.rs";
    }();
    return path;
}

// A page that only answers what the page-list reader asks.
class NoPage : public ISavedPage {
public:
    explicit NoPage(PageType type) : m_type(type) {}
    PageType GetPageType() override { return m_type; }
    ISavedPage* GetPrevSavedPage() override { return nullptr; }
    void SetPrevSavedPage(ISavedPage*) override {}
    int SaveState(IRSData*, iCallback*) override { return 0; }
    int LoadState(IRSData*, iCallback*) override { return 0; }

private:
    PageType m_type;
};

template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const CRSException& e) {
        if (e.GetCode() == RS_ERR_NONE) __builtin_trap();  // a failure must carry its code
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CRSDataEx reader(RS_MODE_READ);
    if (!reader.Open(path.c_str(), false)) return 0;
    (void)reader.IsValid();
    Guarded([&] { (void)reader.GetVersion(); });
    Guarded([&] {
        char description[260];
        if (reader.GetDescription(description, sizeof(description)) && std::string(description).size() > 100)
            __builtin_trap();
    });
    Guarded([&] { std::unique_ptr<CRawFileInfoList> list(CRawFileInfoList::Load(&reader)); });
    Guarded([&] {
        reader.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
        const uint64_t count = RSReadValue<uint64_t>(&reader);
        for (uint64_t i = 0; i < count && i < 1000; ++i) {
            (void)RSReadValue<int32_t>(&reader);
            CSearchedPartitionInfo p;
            p.Load(&reader);
        }
    });
    Guarded([&] {
        reader.OpenSection(&RS_SECTION_NODE_TREE);
        for (int i = 0; i < 1000; ++i) {
            std::unique_ptr<CDataRunStore> store(CDataRunStore::Load(&reader));
            if (!store) break;
            std::unique_ptr<IDataRunList> list(store->CreateList());
            CFATDataRun runs;
            runs.Load(&reader);
        }
    });
    Guarded([&] {
        reader.OpenSection(&RS_SECTION_CONTROLLERS);
        CDataRunList runs;
        try {
            LoadDataRunList(runs, &reader);
        } catch (...) {
            DeleteDataRunList(runs);
            throw;
        }
        DeleteDataRunList(runs);
    });
    Guarded([&] { DeleteResultTree(LoadResultTree(&reader, nullptr)); });
    Guarded([&] {
        NoPage device(PAGE_DEVICE_LIST), partitions(PAGE_SELECT_PARTITION), files(PAGE_FILE_FOUND);
        const SavedPageSet host{nullptr, &device, &partitions, &files};
        std::vector<ISavedPage*> pages;
        ReadPageList(&reader, host, pages);
        if (pages.size() != 2 || pages[0] != &device) __builtin_trap();  // only the lists a save writes
    });
    Guarded([&] { (void)CDevicePointerConverter(&reader).ReadDevice({}); });
    Guarded([&] {
        PartitionStruct live;
        if (CDevicePointerConverter(&reader).ReadPartition({&live})->m_partition) __builtin_trap();  // no disk, no match
    });
    Guarded([&] {
        // Every section in turn, read to its end in odd-sized slices.
        for (const RSGuid* guid : {&RS_SECTION_PAGE_LIST, &RS_SECTION_DEVICE, &RS_SECTION_PARTITION}) {
            reader.OpenSection(guid);
            uint8_t buf[1000];
            for (uint32_t n = 1;; n = n % 997 + 13) reader.Read(buf, n);
        }
    });
    reader.Close();
    return 0;
}
