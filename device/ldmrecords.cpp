#include "device/ldmrecords.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/api/text.h"

void FreeVblkList(VblkList* list) {
    if (!list) return;
    for (tagVBLK* p : *list) delete p;
    list->clear();
}

void FreeComponentList(ComponentList* list) {
    if (!list) return;
    for (tagCOMPONENTINFO* p : *list) delete p;
    list->clear();
}

void FreePartitionList(PartitionList* list) {
    if (!list) return;
    for (tagPARTITIONINFO* p : *list) delete p;
    list->clear();
}

void FreeDiskList(DiskList* list) {
    if (!list) return;
    for (tagDISKINFO* p : *list) delete p;
    list->clear();
}

void FreeVolumeList(VolumeList* list) {
    if (!list) return;
    for (tagVOLUMEINFO* p : *list) delete p;
    list->clear();
}

int ReadVarNumber(std::span<const uint8_t> field, uint64_t* value) {
    const uint64_t allOnes = ~0ull;
    if (field.empty()) {
        if (value) *value = allOnes;
        return 1;
    }
    const size_t length = field[0];
    const size_t left = field.size() - 1;
    if (length < 1 || length > 64 || length > left) {
        if (value) *value = allOnes;
        return 1;
    }
    uint64_t v = 0;
    for (size_t i = 1; i <= length; ++i) v = (v << 8) | field[i];  // keeps the low 64 bits
    if (value) *value = v;
    return static_cast<int>(1 + length);
}

void FormatDiskGuid(const uint8_t* g, char* out) {
    std::snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1], g[2],
                  g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

namespace {

// Reads a record's data fields one after another. A field past the end reads
// as invalid (var, text) or marks the record short (fixed-width fields).
class FieldReader {
public:
    explicit FieldReader(const tagVBLK& record) : m_data(record.data) {}

    uint64_t Var() {
        uint64_t v = 0;
        m_pos += static_cast<size_t>(ReadVarNumber(Rest(), &v));
        return v;
    }
    // A text cut to width - 1 bytes (at a character boundary), NUL-terminated.
    void Text(char* out, size_t width) {
        std::memset(out, 0, width);
        const std::span<const uint8_t> f = Rest();
        const size_t length = f.empty() ? 0 : f[0];
        if (f.empty() || length == 0 || length > f.size() - 1) {
            ++m_pos;
            return;
        }
        const std::string text = CutUtf8(std::string(reinterpret_cast<const char*>(f.data() + 1), length), width - 1);
        std::memcpy(out, text.data(), text.size());
        m_pos += 1 + length;
    }
    void Skip(size_t n) { m_pos = n > SIZE_MAX - m_pos ? SIZE_MAX : m_pos + n; }
    uint8_t Byte() {
        uint8_t b = 0;
        Raw(&b, 1);
        return b;
    }
    uint64_t Be64() {
        uint8_t b[8] = {};
        Raw(b, 8);
        uint64_t v = 0;
        for (uint8_t x : b) v = (v << 8) | x;
        return v;
    }
    void Raw(void* out, size_t n) {
        if (m_pos > m_data.size() || n > m_data.size() - m_pos) {
            m_short = true;
            Skip(n);
            return;
        }
        std::memcpy(out, m_data.data() + m_pos, n);
        m_pos += n;
    }
    [[nodiscard]] bool Short() const { return m_short; }

private:
    std::span<const uint8_t> Rest() const {
        if (m_pos >= m_data.size()) return {};
        return std::span<const uint8_t>(m_data).subspan(m_pos);
    }

    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
    bool m_short = false;
};

template <typename T>
T* KeepUnlessShort(T* record, const FieldReader& r) {
    if (!r.Short()) return record;
    delete record;
    return nullptr;
}

}  // namespace

tagCOMPONENTINFO* ParseComponentRecord(const tagVBLK& record) {
    FieldReader r(record);
    auto* c = new tagCOMPONENTINFO();
    c->id = r.Var();
    r.Text(c->name, sizeof c->name);
    r.Text(c->state, sizeof c->state);
    c->componentType = r.Byte();
    r.Skip(4);
    c->partitionCount = r.Var();
    r.Skip(16);
    c->parentId = r.Var();
    r.Skip(1);
    if (record.flags == 0x10) {
        c->stripeSize = r.Var();
        c->columnCount = r.Var();
    }
    return KeepUnlessShort(c, r);
}

tagPARTITIONINFO* ParsePartitionRecord(const tagVBLK& record) {
    FieldReader r(record);
    auto* p = new tagPARTITIONINFO();
    p->id = r.Var();
    r.Text(p->name, sizeof p->name);
    r.Skip(12);
    p->start = r.Be64();
    p->volumeOffset = r.Be64();
    p->size = r.Var();
    p->parentId = r.Var();
    p->diskRecordId = r.Var();
    if (record.flags == 0x08 || record.flags == 0x48) p->columnIndex = r.Var();
    return KeepUnlessShort(p, r);
}

tagDISKINFO* ParseDiskRecord(const tagVBLK& record) {
    FieldReader r(record);
    auto* d = new tagDISKINFO();
    d->id = r.Var();
    r.Text(d->name, sizeof d->name);
    if (record.type == kVblkDiskGuid) {
        uint8_t guid[16] = {};
        r.Raw(guid, sizeof guid);
        FormatDiskGuid(guid, d->diskId);
    } else {
        r.Text(d->diskId, sizeof d->diskId);
        r.Text(d->alternateName, sizeof d->alternateName);
    }
    return KeepUnlessShort(d, r);
}

tagVOLUMEINFO* ParseVolumeRecord(const tagVBLK& record) {
    FieldReader r(record);
    auto* v = new tagVOLUMEINFO();
    v->id = r.Var();
    r.Text(v->name, sizeof v->name);
    r.Text(v->typeText, sizeof v->typeText);
    r.Skip(1);
    r.Raw(v->raw8, sizeof v->raw8);
    r.Raw(v->raw4, sizeof v->raw4);
    r.Raw(v->raw2, sizeof v->raw2);
    v->volumeType = r.Byte();
    r.Skip(1);
    v->unnamed1 = r.Byte();
    r.Skip(3);
    v->unnamed2 = r.Byte();
    v->componentCount = r.Var();
    r.Skip(16);
    v->size = r.Var();
    r.Skip(4);
    v->partitionType = r.Byte();
    r.Raw(v->volumeGuid, sizeof v->volumeGuid);
    if (record.flags == 0x02) r.Text(v->driveHint, sizeof v->driveHint);
    return KeepUnlessShort(v, r);
}
