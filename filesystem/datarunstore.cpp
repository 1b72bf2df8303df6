#include "filesystem/datarunstore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "tools/api/irsdata.h"

int MinSignedByteCount(int64_t v) {
    for (int n = 1; n < 8; ++n) {
        const int64_t limit = int64_t{1} << (8 * n - 1);
        if (v >= -limit && v < limit) return n;
    }
    return 8;
}

std::unique_ptr<uint8_t[]> CDataRunStore::EncodeMappingPairs(IDataRunList* list, uint32_t* size) {
    if (size) *size = 0;
    if (!list || list->GetCount() == 0) return nullptr;
    std::vector<uint8_t> out;
    uint64_t previous = 0;
    for (DataRun* run = list->First(); run; run = list->Next()) {
        // Lengths decode zero-extended: one with its top bit set (garbage from a
        // disk) keeps all 8 bytes so that it comes back unchanged.
        const int lengthBytes = run->m_length < 0 ? 8 : MinSignedByteCount(run->m_length);
        int offsetBytes = 0;
        int64_t delta = 0;
        if (run->m_start != -1) {
            // Unsigned subtraction: a garbage pair of starts wraps instead of
            // overflowing; decoding adds it back the same way.
            delta = static_cast<int64_t>(static_cast<uint64_t>(run->m_start) - previous);
            offsetBytes = MinSignedByteCount(delta);
            previous = static_cast<uint64_t>(run->m_start);
        }
        out.push_back(static_cast<uint8_t>((offsetBytes << 4) | lengthBytes));
        for (int i = 0; i < lengthBytes; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(run->m_length) >> (8 * i)));
        for (int i = 0; i < offsetBytes; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(0);
    auto bytes = std::make_unique<uint8_t[]>(out.size());
    std::memcpy(bytes.get(), out.data(), out.size());
    if (size) *size = static_cast<uint32_t>(out.size());
    return bytes;
}

CDataRunStore* CDataRunStore::FromList(IDataRunList* list) {
    if (!list) return nullptr;
    auto store = std::make_unique<CDataRunStore>();
    store->m_residentOffset =
        list->GetKind() == RUN_LIST_NTFS_RESIDENT ? static_cast<uint16_t>(list->GetResidentOffset()) : 0;
    store->m_bytes = EncodeMappingPairs(list, &store->m_size);
    if (!store->m_bytes) return nullptr;
    return store.release();
}

IDataRunList* CDataRunStore::CreateList() const {
    if (!m_bytes || m_size == 0) return nullptr;
    const int size = static_cast<int>(m_size);  // at most kMaxSavedBytes or an encoded list
    if (m_residentOffset != 0) {
        CDataRunList runs;
        DecodeDataRuns(m_bytes.get(), size, runs);
        IDataRunList* out = nullptr;
        if (!runs.empty()) {
            auto* resident = new CResidentNTFSDataRunList;
            resident->SetResidentRun(static_cast<int64_t>(runs.front()->m_lcn),
                                     static_cast<int64_t>(runs.front()->m_length), m_residentOffset);
            out = resident;
        }
        DeleteDataRunList(runs);
        return out;
    }
    auto* list = new CNoneResidentNTFSDataRunList;
    list->ParseMappingPairs(m_bytes.get(), size);
    return list;
}

void CDataRunStore::Save(IRSData* store) const {
    RSWriteValue<uint32_t>(store, m_bytes ? m_size : 0);
    if (m_bytes && m_size) store->Write(m_bytes.get(), m_size);
    RSWriteValue<uint16_t>(store, m_residentOffset);
}

CDataRunStore* CDataRunStore::Load(IRSData* store) {
    try {
        const uint32_t n = RSReadValue<uint32_t>(store);
        if (n > kMaxSavedBytes) return nullptr;
        // Read in slices so that a large N from a short file never sizes an
        // allocation beyond what the file held.
        std::vector<uint8_t> bytes;
        constexpr uint32_t kSlice = 64 * 1024;
        while (bytes.size() < n) {
            const uint32_t want = std::min<uint32_t>(kSlice, n - static_cast<uint32_t>(bytes.size()));
            const size_t at = bytes.size();
            bytes.resize(at + want);
            store->Read(bytes.data() + at, want);
        }
        const uint16_t offset = RSReadValue<uint16_t>(store);
        if (n == 0) return nullptr;
        auto out = std::make_unique<CDataRunStore>();
        out->m_residentOffset = offset;
        out->m_size = n;
        out->m_bytes = std::make_unique<uint8_t[]>(n);
        std::memcpy(out->m_bytes.get(), bytes.data(), n);
        return out.release();
    } catch (const CRSException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
