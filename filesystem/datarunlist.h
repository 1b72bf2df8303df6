// A file's extents as handed around the program: an ordered list of runs
// {start, length} with a read cursor. The units depend on the list's kind:
// FAT clusters counted from the data area, NTFS clusters (LCN; -1 sparse),
// the sector of a resident attribute's FILE record, or 512-byte sectors of a
// carved file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class IRSData;

struct DataRun {
    int64_t m_start = 0;
    int64_t m_length = 0;
};

enum DATA_RUN_LIST_KIND : int {
    RUN_LIST_FAT = 0,
    RUN_LIST_NTFS_RESIDENT = 1,
    RUN_LIST_NTFS_NONRESIDENT = 2,
    RUN_LIST_RAW = 3,
};

class IDataRunList {
public:
    IDataRunList() = default;
    virtual ~IDataRunList();
    IDataRunList(const IDataRunList&) = delete;
    IDataRunList& operator=(const IDataRunList&) = delete;

    [[nodiscard]] virtual int IsResident() const { return 0; }
    [[nodiscard]] virtual int GetResidentOffset() const { return 0; }
    // u32 run count, then per run i64 start and i64 length.
    virtual void Save(IRSData* store) const;
    // Reads what Save wrote and appends the runs. Store failures are thrown
    // on; the runs read before stay.
    virtual void Load(IRSData* store);
    [[nodiscard]] virtual int GetKind() const = 0;

    // Cursor: First returns the first run (null when empty), Next the one
    // after the cursor (null past the last).
    DataRun* First();
    DataRun* Next();
    [[nodiscard]] bool AtEnd() const { return m_cursor >= m_runs.size(); }

    // Merges into the last run when that run's start is not negative and it
    // ends exactly where the new one starts; appends a copy otherwise.
    void AddRun(const DataRun* run);
    void AddRun(const DataRun& run) { AddRun(&run); }
    // Appends a copy without merging.
    void PushRun(const DataRun* run);
    void PushRun(const DataRun& run) { PushRun(&run); }

    [[nodiscard]] size_t GetCount() const { return m_runs.size(); }
    [[nodiscard]] const DataRun& At(size_t i) const { return *m_runs[i]; }

protected:
    std::deque<DataRun*> m_runs;  // owned
    size_t m_cursor = 0;
};

class CFATDataRun : public IDataRunList {
public:
    [[nodiscard]] int GetKind() const override { return RUN_LIST_FAT; }
};

class CRAWDataRunList : public IDataRunList {
public:
    [[nodiscard]] int GetKind() const override { return RUN_LIST_RAW; }
};

class CNoneResidentNTFSDataRunList : public IDataRunList {
public:
    [[nodiscard]] int GetKind() const override { return RUN_LIST_NTFS_NONRESIDENT; }
    // Appends the runs of NTFS mapping pairs (total length includes the zero
    // terminator). Stops at the terminator, at a nibble above 8 and at a pair
    // that would run past totalLength.
    void ParseMappingPairs(const uint8_t* bytes, int totalLength);
};

class CResidentNTFSDataRunList : public IDataRunList {
public:
    [[nodiscard]] int IsResident() const override { return 1; }
    [[nodiscard]] int GetResidentOffset() const override { return m_residentOffset; }
    [[nodiscard]] int GetKind() const override { return RUN_LIST_NTFS_RESIDENT; }
    // The runs, then the offset as u32.
    void Save(IRSData* store) const override;
    void Load(IRSData* store) override;
    void SetResidentRun(int64_t start, int64_t length, int offset);

private:
    int m_residentOffset = 0;  // byte offset of the value from the start of the run's sector
};
