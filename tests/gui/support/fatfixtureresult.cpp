#include "gui/support/fatfixtureresult.h"

#include <fstream>
#include <sstream>

#include "device/database.h"
#include "filesystem/fat_fixture.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

FatFixtureResult::FatFixtureResult(const std::string& name, bool checkContent) {
    CDataBase* db = CDataBase::GetInstance();
    m_savedBytesPerSector = db->m_bytesPerSector.exchange(512);
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    std::vector<uint8_t> image = LoadFixture("fat/" + name + ".img.gz");
    FoundVolume volume = Find(image, 512);
    m_device = std::make_unique<CMemoryDevice>(std::move(image), 512);
    CFileDataWriter checker;
    checker.Init(nullptr, m_device.get());
    CFATTreeBuildJob build;
    build.Reset();
    m_root = build.Run(nullptr, &volume.sectors, &volume.info, m_device.get(), 300, checkContent ? &checker : nullptr);
    if (m_root) m_root->ComputeTotals(nullptr);

    std::ifstream in(FixturePath("fat/" + name + ".sha256.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Planted p;
        std::string size;
        std::getline(fields, p.sha256, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, p.path);
        p.size = std::stoull(size);
        if (!p.path.empty() && p.path[0] == '/') p.path.erase(0, 1);
        m_planted.push_back(p);
    }
}

FatFixtureResult::~FatFixtureResult() {
    DeleteNodeTree(m_root);
    CDataBase::GetInstance()->m_bytesPerSector = m_savedBytesPerSector;
}

CRootNode* FatFixtureResult::Release() {
    CRootNode* root = m_root;
    m_root = nullptr;
    return root;
}
