// An in-memory saved-scan store for record tests: keeps each section's
// payload as plain bytes (no pieces, no compression) so that a test can
// compare a record's saved form byte for byte, or hand-craft one to load.
// It throws the same CRSException codes as the real store.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "tools/api/irsdata.h"

class CMemoryRSData : public IRSData {
public:
    explicit CMemoryRSData(RSMode mode = RS_MODE_WRITE) : m_mode(mode) {}

    // Turns a written store into a reader of the same sections.
    void StartReading() {
        m_mode = RS_MODE_READ;
        m_open = -1;
    }
    void AddSection(const RSGuid& guid, std::vector<uint8_t> bytes) {
        m_sections.emplace_back(guid, std::move(bytes));
    }
    // The payload of the first section with this GUID (empty when none).
    [[nodiscard]] std::vector<uint8_t> SectionBytes(const RSGuid& guid) const {
        for (const auto& s : m_sections)
            if (s.first == guid) return s.second;
        return {};
    }
    [[nodiscard]] size_t SectionCount() const { return m_sections.size(); }
    [[nodiscard]] bool HasSectionOpen() const { return m_open >= 0; }
    // When set, OpenSection answers false instead of opening.
    bool m_refuseOpen = false;

    bool IsValid() override { return true; }
    bool Open(const char*, bool) override { return true; }
    void Close() override { m_open = -1; }
    bool WriteHeader(const CRSFileHeader&) override { return m_mode == RS_MODE_WRITE; }
    bool ReadHeader(CRSFileHeader&) override { return false; }
    int GetVersion() override { return RS_FILE_VERSION; }
    bool SetVersion(int) override { return m_mode == RS_MODE_WRITE; }
    bool SetDescription(const char*) override { return m_mode == RS_MODE_WRITE; }
    bool GetDescription(char* buffer, int size) override {
        if (!buffer || size < 1) return false;
        buffer[0] = '\0';
        return true;
    }
    bool OpenSection(const RSGuid* guid) override {
        m_open = -1;
        if (m_refuseOpen || !guid) return false;
        if (m_mode == RS_MODE_WRITE) {
            m_sections.emplace_back(*guid, std::vector<uint8_t>());
            m_open = static_cast<int>(m_sections.size()) - 1;
            return true;
        }
        for (size_t i = 0; i < m_sections.size(); ++i) {
            if (m_sections[i].first == *guid) {
                m_open = static_cast<int>(i);
                m_readPos = 0;
                return true;
            }
        }
        throw CRSException(RS_ERR_SECTION_NOT_FOUND);
    }
    void CloseSection() override { m_open = -1; }
    uint32_t GetSectionSize() override {
        if (m_open < 0) throw CRSException(RS_ERR_NO_SECTION);
        return static_cast<uint32_t>(m_sections[m_open].second.size());
    }
    bool Read(void* buffer, uint32_t n) override {
        if (m_mode != RS_MODE_READ) throw CRSException(RS_ERR_WRONG_MODE);
        if (m_open < 0) throw CRSException(RS_ERR_NO_SECTION);
        const auto& bytes = m_sections[m_open].second;
        if (n > bytes.size() - m_readPos) throw CRSException(RS_ERR_SHORT_READ);
        if (n) std::memcpy(buffer, bytes.data() + m_readPos, n);
        m_readPos += n;
        return true;
    }
    bool Write(const void* buffer, uint32_t n) override {
        if (m_mode != RS_MODE_WRITE) throw CRSException(RS_ERR_WRONG_MODE);
        if (m_open < 0) throw CRSException(RS_ERR_NO_SECTION);
        const auto* in = static_cast<const uint8_t*>(buffer);
        m_sections[m_open].second.insert(m_sections[m_open].second.end(), in, in + n);
        return true;
    }

private:
    RSMode m_mode;
    std::vector<std::pair<RSGuid, std::vector<uint8_t>>> m_sections;
    int m_open = -1;
    size_t m_readPos = 0;
};
