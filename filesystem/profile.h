// The entry record behind every node of a result tree: what a file or folder
// is (name, size, times, status, check state, extents) and the bookkeeping the
// result browser keeps per entry (list position, group, ordinal, counts).
//
// Names are UTF-8. A name is kept as it was found, for display, even when it
// cannot serve as a path component; IsUnsafePathComponent tells recovery so.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/api/api.h"

class CNode;
class IDataRunList;
class IRSData;

enum PROFILE_KIND : int32_t {
    PROFILE_KIND_NTFS = 0,
    PROFILE_KIND_FAT = 1,
    // There is no kind 2; the saved forms keep these numbers.
    PROFILE_KIND_RAW = 3,
    PROFILE_KIND_ROOT = 4,
};

enum PROFILE_STATUS : uint8_t {
    PROFILE_STATUS_DELETED = 0x01,
    // A FAT file whose layout is a guess: its chain could not be followed
    // for its whole size. Its recovery is never counted complete.
    PROFILE_STATUS_CHAIN_DAMAGED = 0x02,
    // A carved file whose end no walk found: its size runs to where the next
    // carved file starts, at most its type's walk limit. The bit of
    // PROFILE_STATUS_CHAIN_DAMAGED, which only FAT entries carry: on both
    // kinds the layout is a guess. Never counted complete.
    PROFILE_STATUS_SIZE_UNKNOWN = 0x02,
    // A deleted FAT file whose clusters hold bytes recognisably another
    // file's: a live chain holds its first cluster or took its middle, its
    // check shows another type's head or a walk that broke on other bytes,
    // or a proven deleted file lies over its clusters
    // (docs/formats/resulttree.md). Its recovery is never counted complete.
    PROFILE_STATUS_OVERWRITTEN = 0x04,
    PROFILE_STATUS_LOST = 0x08,
    PROFILE_STATUS_RAW_FOLDER = 0x10,
    // A deleted FAT32 file whose first cluster was taken among candidates
    // as the one whose head passes while another cluster, now another
    // file's, may have been its start: the choice stands where the file's
    // bytes are proven when they are read (a recovery, a preview, a
    // thumbnail), and becomes PROFILE_STATUS_FIRST_CLUSTER_GUESSED where
    // they are not. Not a doubt until then. The bit of
    // PROFILE_STATUS_RAW_FOLDER, which only carved records carry.
    PROFILE_STATUS_START_UNPROVEN = 0x10,
    // A deleted FAT32 file whose entry may have lost the high half of its
    // first cluster, with nothing on the disk to tell for certain which of
    // the clusters of its low half it started at (docs/formats/resulttree.md).
    // Its recovery is never counted complete.
    PROFILE_STATUS_FIRST_CLUSTER_GUESSED = 0x20,
    // A deleted file whose bytes could not be confirmed as its own while
    // nothing shows them to be another file's: its check fails without
    // showing other bytes, a walk that checks bytes ended short of its size,
    // or its layout passes over live clusters and nothing tells whether it
    // was written around them. May be added when the bytes are read for a
    // recovery, a preview or a thumbnail. Never counted complete.
    PROFILE_STATUS_NOT_CONFIRMED = 0x40,
    // Another deleted file's layout claims the same clusters and nothing
    // tells whose bytes they are. Never counted complete.
    PROFILE_STATUS_CLUSTERS_CLAIMED = 0x80,
};

// The marks of an entry whose bytes may not be its own: never counted
// complete, drawn with a caution.
constexpr uint8_t PROFILE_STATUS_DOUBTFUL =
    PROFILE_STATUS_CHAIN_DAMAGED | PROFILE_STATUS_OVERWRITTEN | PROFILE_STATUS_FIRST_CLUSTER_GUESSED |
    PROFILE_STATUS_NOT_CONFIRMED | PROFILE_STATUS_CLUSTERS_CLAIMED;

enum PROFILE_FIELD : int32_t {
    PROFILE_FIELD_NAME = 0x01,
    PROFILE_FIELD_SIZE = 0x02,
    PROFILE_FIELD_ATTRIBUTES = 0x04,
    PROFILE_FIELD_CREATION_TIME = 0x08,
    PROFILE_FIELD_WRITE_TIME = 0x10,
    PROFILE_FIELD_ACCESS_TIME = 0x20,
    PROFILE_FIELD_STATUS = 0x40,
    PROFILE_FIELD_EXTRA1 = 0x80,
    PROFILE_FIELD_EXTRA2 = 0x100,
};

enum CHECK_STATE : uint8_t {
    CHECK_NONE = 0,
    CHECK_PARTIAL = 1,
    CHECK_ALL = 2,
};

// Windows attribute bits the tree tests.
constexpr uint16_t FILE_ATTRIBUTE_FOLDER = 0x10;
constexpr uint16_t FILE_ATTRIBUTE_ENCRYPTED_MARK = 0x40;
constexpr uint16_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr uint16_t FILE_ATTRIBUTE_COMPRESSED_FILE = 0x800;

// Ordinals of the synthetic folders of the Type and Search views.
enum GROUP_FOLDER_CODE : int32_t {
    GROUP_FOLDER_PICTURE = 103700,
    GROUP_FOLDER_ARCHIVE = 103701,
    GROUP_FOLDER_MULTIMEDIA = 103702,
    GROUP_FOLDER_OFFICE = 103703,
    GROUP_FOLDER_EMAIL = 103704,
    GROUP_FOLDER_OTHER = 103705,
    GROUP_FOLDER_ALL = 103706,
    GROUP_FOLDER_PAGE = 103707,
};

// Files per page folder, in lists and in extension groups.
constexpr int kEntriesPerPage = 400;

// True when a name must never become a path component on Linux: null, empty,
// "." or "..", or holding '/', NUL-free control characters (below 0x20, 0x7F).
[[nodiscard]] bool IsUnsafePathComponent(const char* name);

class iProfile {
public:
    virtual ~iProfile() = default;

    [[nodiscard]] virtual const char* GetName() const = 0;
    [[nodiscard]] virtual uint16_t GetCategoryCode() const = 0;
    [[nodiscard]] virtual int64_t GetSize() const = 0;
    [[nodiscard]] virtual uint16_t GetAttributes() const = 0;
    virtual FILETIME* GetCreationTime(FILETIME* out) const = 0;
    virtual FILETIME* GetWriteTime(FILETIME* out) const = 0;
    virtual FILETIME* GetAccessTime(FILETIME* out) const = 0;
    [[nodiscard]] virtual uint8_t GetStatus() const = 0;
    [[nodiscard]] virtual uint8_t GetCheckState() const = 0;
    virtual void SetCheckedCount(int count) = 0;
    [[nodiscard]] virtual int GetCheckedCount() const = 0;
    virtual void SetChildCount(int count) = 0;
    [[nodiscard]] virtual int GetChildCount() const = 0;
    [[nodiscard]] virtual int64_t GetRecordSector() const = 0;
    virtual void SetCheckState(uint8_t state) = 0;
    // A new list decoded from the record's runs; null without runs. Caller deletes.
    [[nodiscard]] virtual IDataRunList* CreateDataRunList() const = 0;
    [[nodiscard]] virtual int GetValidFields() const = 0;
    [[nodiscard]] virtual uint8_t GetMark() const = 0;
    virtual int SetMark(uint8_t mark) = 0;
    [[nodiscard]] virtual int GetUserValue() const = 0;
    virtual void SetUserValue(int value) = 0;
    virtual void SetListed(int listed) = 0;
    [[nodiscard]] virtual int IsListed() const = 0;
    virtual void SetListPosition(int position) = 0;
    [[nodiscard]] virtual int GetListPosition() const = 0;
    [[nodiscard]] virtual int64_t GetBaseLBA() const = 0;
    [[nodiscard]] virtual uint8_t GetSectorsPerCluster() const = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetTempPath(const std::string& path) = 0;
    [[nodiscard]] virtual std::string GetTempPath() const = 0;
    virtual int Save(IRSData* store) = 0;
    [[nodiscard]] virtual PROFILE_KIND GetKind() const = 0;
    virtual int Load(IRSData* store) = 0;
    virtual void MarkDirectory() = 0;
    virtual void SetExistingPartition(int flag) = 0;
    [[nodiscard]] virtual int GetExistingPartition() const = 0;
    virtual void SetOrdinal(int ordinal) = 0;
    [[nodiscard]] virtual int GetOrdinal() const = 0;
    virtual void SetGroup(int group) = 0;
    [[nodiscard]] virtual int GetGroup() const = 0;
    virtual void SetCategory(int category) = 0;
    [[nodiscard]] virtual int GetCategory() const = 0;
    virtual void SetGroupNode(CNode* node) = 0;
    [[nodiscard]] virtual CNode* GetGroupNode() const = 0;

    [[nodiscard]] bool IsFolder() const { return (GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0; }
    [[nodiscard]] bool HasUnsafeName() const { return IsUnsafePathComponent(GetName()); }
};

// A record's status byte. A worker that reads a file's bytes (a recovery,
// a preview, a thumbnail) may add marks while the window thread reads it:
// every access is atomic. Records stay copyable.
class StatusByte {
public:
    StatusByte(uint8_t value = 0) : m_value(value) {}  // NOLINT: a byte in all but its accesses
    StatusByte(const StatusByte& other) : m_value(other.load()) {}
    StatusByte& operator=(const StatusByte& other) {
        store(other.load());
        return *this;
    }
    StatusByte& operator=(uint8_t value) {
        store(value);
        return *this;
    }
    [[nodiscard]] uint8_t load() const { return m_value.load(std::memory_order_relaxed); }
    void store(uint8_t value) { m_value.store(value, std::memory_order_relaxed); }
    void add(uint8_t bits) { m_value.fetch_or(bits, std::memory_order_relaxed); }
    void remove(uint8_t bits) { m_value.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_relaxed); }

private:
    std::atomic<uint8_t> m_value;
};

// The bookkeeping every kind of record keeps alike: check state, counts, list
// and group data, temp path, mark. The kinds add their own fields and saved
// forms.
class CProfileBase : public iProfile {
public:
    [[nodiscard]] const char* GetName() const override { return m_hasName ? m_name.c_str() : nullptr; }
    [[nodiscard]] uint16_t GetCategoryCode() const override { return m_category; }
    [[nodiscard]] int64_t GetSize() const override { return m_size; }
    [[nodiscard]] uint16_t GetAttributes() const override { return m_attributes; }
    [[nodiscard]] uint8_t GetStatus() const override { return m_status.load(); }
    // Marks found while the tree is shown: only ever added, but for a
    // start that waited for its proof (PROFILE_STATUS_START_UNPROVEN).
    void AddStatus(uint8_t bits) { m_status.add(bits); }
    void RemoveStatus(uint8_t bits) { m_status.remove(bits); }
    // What is known of the entry's bytes as the disk holds them now (not
    // saved): a walk that checks them proved them, or a check of them has
    // given its marks. Either way, reading them again while the disk reads
    // as it was scanned tells nothing new.
    enum class Proof : uint8_t { Owed, Proven, Marked };
    [[nodiscard]] Proof GetProof() const { return static_cast<Proof>(m_proof.load()); }
    void SetProof(Proof proof) { m_proof.store(static_cast<uint8_t>(proof)); }
    [[nodiscard]] uint8_t GetCheckState() const override { return m_checkState; }
    void SetCheckState(uint8_t state) override { m_checkState = state; }
    void SetCheckedCount(int count) override { m_checkedCount = count; }
    [[nodiscard]] int GetCheckedCount() const override { return m_checkedCount; }
    void SetChildCount(int count) override { m_childCount = count; }
    [[nodiscard]] int GetChildCount() const override { return m_childCount; }
    [[nodiscard]] uint8_t GetMark() const override { return m_mark; }
    int SetMark(uint8_t mark) override {
        m_mark = mark;
        return 1;
    }
    [[nodiscard]] int GetUserValue() const override { return m_userValue; }
    void SetUserValue(int value) override { m_userValue = value; }
    void SetListed(int listed) override { m_listed = listed; }
    [[nodiscard]] int IsListed() const override { return m_listed; }
    void SetListPosition(int position) override { m_listPosition = position; }
    [[nodiscard]] int GetListPosition() const override { return m_listPosition; }
    void SetTempPath(const std::string& path) override { m_tempPath = path; }
    [[nodiscard]] std::string GetTempPath() const override { return m_tempPath; }
    void MarkDirectory() override {}
    void SetExistingPartition(int flag) override { m_existingPartition = flag; }
    [[nodiscard]] int GetExistingPartition() const override { return m_existingPartition; }
    void SetOrdinal(int ordinal) override { m_ordinal = ordinal; }
    [[nodiscard]] int GetOrdinal() const override { return m_ordinal; }
    void SetGroup(int group) override { m_group = group; }
    [[nodiscard]] int GetGroup() const override { return m_group; }
    void SetCategory(int category) override { m_category = static_cast<uint16_t>(category); }
    [[nodiscard]] int GetCategory() const override { return m_category; }
    void SetGroupNode(CNode* node) override { m_groupNode = node; }
    [[nodiscard]] CNode* GetGroupNode() const override { return m_groupNode; }

protected:
    // Keeps a copy of the name; null leaves no name.
    void StoreName(const char* name) {
        m_hasName = name != nullptr;
        m_name = name ? name : "";
    }
    void StoreName(std::string name) {
        m_hasName = true;
        m_name = std::move(name);
    }

    std::string m_name;
    bool m_hasName = false;
    uint16_t m_category = 0;
    int64_t m_size = 0;
    uint16_t m_attributes = 0;
    StatusByte m_status;
    StatusByte m_proof;  // a Proof, atomic as the status
    uint8_t m_checkState = CHECK_NONE;
    uint8_t m_mark = 0;
    int m_childCount = 0;
    int m_checkedCount = 0;
    int m_userValue = 0;
    int m_listed = 0;
    int m_listPosition = 0;
    int m_ordinal = 0;
    int m_group = 0;
    CNode* m_groupNode = nullptr;
    int m_existingPartition = 0;
    std::string m_tempPath;
};

// A record's runs in stored form. The helpers below are the only place that
// knows the run store's own interface.
class CDataRunStore;
struct RunStoreDeleter {
    void operator()(CDataRunStore* store) const;
};
using RunStorePtr = std::unique_ptr<CDataRunStore, RunStoreDeleter>;

// A store made from a list (null for a null or empty list); the list is
// left to the caller.
[[nodiscard]] RunStorePtr MakeRunStore(IDataRunList* list);
// A new list decoded from a store; null without one.
[[nodiscard]] IDataRunList* CreateRunList(const CDataRunStore* store);
// The run store's saved form (after the record's own flag, when it has one).
void SaveRunStore(IRSData* store, const CDataRunStore& runs);
// Reads a run store; a damaged one gives none.
[[nodiscard]] RunStorePtr LoadRunStore(IRSData* store);
// A store of one run of 512-byte sectors, as a carved file keeps its data;
// a start of -1 is a sparse run (folders of the carved-files tree).
[[nodiscard]] RunStorePtr MakeRawRunStore(int64_t startSector, int64_t sectorCount);
