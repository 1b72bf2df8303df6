// Helpers of the recovery tests: an entry record with settable runs, size,
// attributes and times, and a callback that records what it was told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/datarunlist.h"
#include "filesystem/profile.h"
#include "recovery/filerecovercallback.h"

// Gives recovery tests both ends of a run: the entry to recover and the progress callback that is
// told about it. A test sets the entry's public fields, and the time getters and CreateDataRunList
// read them at each call, so a later change shows in the next answer. The callback adds up what it
// hears in public counters, and its overrides all answer through one shared cancel flag, so a test
// can stop a run and count what was reported around the stop.
class CTestProfile : public CProfileBase {
public:
    CTestProfile(const char* name, int64_t size, uint16_t attributes = 0) {
        StoreName(name);
        m_size = size;
        m_attributes = attributes;
        m_checkState = CHECK_ALL;
    }
    static CTestProfile* Folder(const char* name) { return new CTestProfile(name, 0, FILE_ATTRIBUTE_FOLDER); }

    FILETIME* GetCreationTime(FILETIME* out) const override { return Put(out, m_creation); }
    FILETIME* GetWriteTime(FILETIME* out) const override { return Put(out, m_write); }
    FILETIME* GetAccessTime(FILETIME* out) const override { return Put(out, m_access); }
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    // No list and an empty list are different answers: m_hasRuns false gives nullptr, an empty
    // m_runs gives a list without runs. Each call builds a new list and keeps no pointer to it.
    [[nodiscard]] IDataRunList* CreateDataRunList() const override {
        if (!m_hasRuns) return nullptr;
        auto* list = new CRAWDataRunList;
        for (const DataRun& run : m_runs) list->PushRun(run);
        return list;
    }
    [[nodiscard]] int GetValidFields() const override { return m_validFields; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return 0; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return 1; }
    void SetName(const char* name) override { StoreName(name); }
    int Save(IRSData*) override { return 0; }
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_FAT; }
    int Load(IRSData*) override { return 0; }

    void SetCheck(uint8_t state) { m_checkState = state; }
    // PROFILE_STATUS bits, as a FAT tree build leaves them.
    void SetStatusBits(uint8_t status) { m_status = status; }
    void SetSizeValue(int64_t size) { m_size = size; }

    std::vector<DataRun> m_runs;
    bool m_hasRuns = true;
    // Marks the three times as present although they start at 0; clear a bit to present an entry
    // without that time.
    int m_validFields = PROFILE_FIELD_CREATION_TIME | PROFILE_FIELD_WRITE_TIME | PROFILE_FIELD_ACCESS_TIME;
    FILETIME m_creation = 0;
    FILETIME m_write = 0;
    FILETIME m_access = 0;

private:
    static FILETIME* Put(FILETIME* out, FILETIME value) {
        if (out) *out = value;
        return out;
    }
};

// Records every call; answers RECOVER_CANCELLED from the n-th AddBytes on
// (cancelAtAdd, counted from 1) when set.
class CRecordingCallback : public IFileRecoverCallback {
public:
    int Begin(int files, uint64_t bytes) override {
        m_files = files;
        m_totalBytes = bytes;
        return Answer();
    }
    int FileDone(unsigned n) override {
        m_filesDone += n;
        return Answer();
    }
    int AddBytes(uint64_t n) override {
        m_added += n;
        ++m_adds;
        // The flag is not lowered again, so with m_cancelAtAdd 2 the first AddBytes answers 0, and
        // the second and every later call of any kind answers RECOVER_CANCELLED. The bytes of the
        // cancelling call are already in m_added.
        if (m_cancelAtAdd > 0 && m_adds >= m_cancelAtAdd) m_cancelled = true;
        return Answer();
    }
    int SubtractBytes(unsigned n) override {
        // Kept apart from m_added, so the net amount is m_added minus m_subtracted.
        m_subtracted += n;
        ++m_subtracts;
        return Answer();
    }
    int SetCurrentFile(const char* name) override {
        m_names.emplace_back(name ? name : "");
        return Answer();
    }
    int Pump() override { return Answer(); }

    int m_files = 0;
    uint64_t m_totalBytes = 0;
    uint64_t m_filesDone = 0;
    uint64_t m_added = 0;
    uint64_t m_subtracted = 0;
    int m_adds = 0;
    int m_subtracts = 0;
    int m_cancelAtAdd = 0;
    bool m_cancelled = false;
    std::vector<std::string> m_names;

private:
    [[nodiscard]] int Answer() const { return m_cancelled ? RECOVER_CANCELLED : 0; }
};
