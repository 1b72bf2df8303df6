#include "recovery/backgroundsave.h"

#include <system_error>

#include "recovery/resultfile.h"
#include "recovery/rsdata.h"

CBackgroundSave& CBackgroundSave::GetInstance() {
    static CBackgroundSave job;
    return job;
}

CBackgroundSave::CBackgroundSave() {
    // Made first, the writer is destroyed after this job at exit: a save
    // still running is stopped before the writer under it goes.
    (void)GetResultWriter();
}

CBackgroundSave::~CBackgroundSave() { Stop(); }

bool CBackgroundSave::Start(ISavedPage* page, ScanMode mode) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_thread.joinable()) {
        m_stop = 1;
        m_thread.join();
    }
    m_stop = 0;
    m_done = 0;
    try {
        m_thread = std::thread(&CBackgroundSave::SaveThreadProc, this, page, mode);
    } catch (const std::system_error&) {
        m_done = 1;
        m_result = 0;
        return false;
    }
    return true;
}

void CBackgroundSave::Stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_thread.joinable()) return;
    m_stop = 1;
    m_thread.join();
}

bool CBackgroundSave::IsRunning() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_thread.joinable() && !m_done.load();
}

void CBackgroundSave::SaveThreadProc(ISavedPage* page, ScanMode mode) {
    m_result = SavePages(page, mode, &m_stopCallback);
    m_done = 1;
}

void SaveResultFileAsync(ISavedPage* page) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_backgroundSaveStarted = 0;
    CBackgroundSave::GetInstance().Start(page, db->m_scanMode);
    db->m_backgroundSaveStarted = 1;
}
