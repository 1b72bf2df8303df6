#include "device/temppathname.h"

#include <cstdio>

#include "platform/files.h"

namespace {
thread_local std::string t_currentName;
}

CTempPathNameSignle* CTempPathNameSignle::GetInstance() {
    static CTempPathNameSignle instance;
    return &instance;
}

CTempPathNameSignle::~CTempPathNameSignle() {
    std::lock_guard<std::mutex> lock(m_lock);
    platform::RemoveTree(m_folder);
    m_folder.clear();
}

std::string CTempPathNameSignle::GetFolder() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folder;
}

std::string CTempPathNameSignle::GetTempPathName() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_folder.empty()) m_folder = platform::MakePrivateTempFolder("rescue-");
    if (m_folder.empty()) {
        t_currentName.clear();
        return {};
    }
    for (int tries = 0; tries < 1000; ++tries) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "~@!%lX.tmp", m_next++);
        std::string name = m_folder + "/" + leaf;
        if (!platform::FileExists(name)) {
            t_currentName = name;
            return name;
        }
    }
    t_currentName.clear();
    return {};
}

void CTempPathNameSignle::DeleteTempFile() {
    if (t_currentName.empty()) return;
    platform::DeleteFile(t_currentName);
}
