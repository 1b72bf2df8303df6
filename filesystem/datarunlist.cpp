#include "filesystem/datarunlist.h"

#include <memory>

#include "filesystem/datarun.h"
#include "tools/api/irsdata.h"

IDataRunList::~IDataRunList() {
    for (DataRun* run : m_runs) delete run;
    m_runs.clear();
}

void IDataRunList::Save(IRSData* store) const {
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_runs.size()));
    for (const DataRun* run : m_runs) {
        RSWriteValue<int64_t>(store, run->m_start);
        RSWriteValue<int64_t>(store, run->m_length);
    }
}

void IDataRunList::Load(IRSData* store) {
    const uint32_t count = RSReadValue<uint32_t>(store);
    // Runs are made as their bytes arrive: a hostile count ends in a short read.
    for (uint32_t i = 0; i < count; ++i) {
        DataRun run;
        run.m_start = RSReadValue<int64_t>(store);
        run.m_length = RSReadValue<int64_t>(store);
        PushRun(run);
    }
}

DataRun* IDataRunList::First() {
    m_cursor = 0;
    return m_runs.empty() ? nullptr : m_runs.front();
}

DataRun* IDataRunList::Next() {
    if (m_cursor < m_runs.size()) ++m_cursor;
    return m_cursor < m_runs.size() ? m_runs[m_cursor] : nullptr;
}

void IDataRunList::AddRun(const DataRun* run) {
    if (!run) return;
    if (!m_runs.empty()) {
        DataRun* last = m_runs.back();
        int64_t end = 0;
        int64_t merged = 0;
        // Checked: garbage starts and lengths must not overflow into a false merge.
        if (last->m_start >= 0 && !__builtin_add_overflow(last->m_start, last->m_length, &end) &&
            end == run->m_start && !__builtin_add_overflow(last->m_length, run->m_length, &merged)) {
            last->m_length = merged;
            return;
        }
    }
    PushRun(run);
}

void IDataRunList::PushRun(const DataRun* run) {
    if (!run) return;
    auto copy = std::make_unique<DataRun>(*run);
    m_runs.push_back(copy.get());
    copy.release();
}

void CNoneResidentNTFSDataRunList::ParseMappingPairs(const uint8_t* bytes, int totalLength) {
    uint64_t previous = 0;  // unsigned: garbage deltas wrap instead of overflowing
    WalkMappingPairs(bytes, totalLength, 8, [&](const MappingPair& pair) {
        DataRun run;
        run.m_length = static_cast<int64_t>(pair.length);
        if (pair.sparse) {
            run.m_start = -1;
        } else {
            previous += static_cast<uint64_t>(pair.lcnDelta);
            run.m_start = static_cast<int64_t>(previous);
        }
        PushRun(run);
    });
}

void CResidentNTFSDataRunList::Save(IRSData* store) const {
    IDataRunList::Save(store);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_residentOffset));
}

void CResidentNTFSDataRunList::Load(IRSData* store) {
    IDataRunList::Load(store);
    m_residentOffset = static_cast<int>(RSReadValue<uint32_t>(store));
}

void CResidentNTFSDataRunList::SetResidentRun(int64_t start, int64_t length, int offset) {
    PushRun(DataRun{start, length});
    m_residentOffset = offset;
}
