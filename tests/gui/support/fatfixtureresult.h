// The result tree of a FAT fixture image, built as a scan's tree build
// builds it (CFATTreeBuildJob over the image in memory), totals counted, for
// the page tests that show, tick, preview and recover a real result:
//
//   FatFixtureResult fat;                 // fat/fat32.img.gz
//   page->SetRootNode(fat.Release());     // the page frees it from now on
//   CDataBase::GetInstance()->m_currentDevice = fat.Device();
//
// The device outlives the object's use by the page only if the object does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMemoryDevice;
class CRootNode;

class FatFixtureResult {
public:
    // A file the fixture script put in: its sha256, size and path below the
    // volume's root.
    struct Planted {
        std::string sha256;
        uint64_t size = 0;
        std::string path;
    };

    // checkContent: a deleted FAT32 file's candidate first clusters are
    // checked against its type, as a scan's tree build checks them.
    explicit FatFixtureResult(const std::string& name = "fat32", bool checkContent = false);
    ~FatFixtureResult();
    FatFixtureResult(const FatFixtureResult&) = delete;
    FatFixtureResult& operator=(const FatFixtureResult&) = delete;

    [[nodiscard]] CRootNode* Root() const { return m_root; }
    // Hands the tree over; the caller frees it.
    CRootNode* Release();
    [[nodiscard]] CMemoryDevice* Device() const { return m_device.get(); }
    [[nodiscard]] const std::vector<Planted>& Hashes() const { return m_planted; }

private:
    std::unique_ptr<CMemoryDevice> m_device;
    CRootNode* m_root = nullptr;
    std::vector<Planted> m_planted;
    uint32_t m_savedBytesPerSector = 0;
};
