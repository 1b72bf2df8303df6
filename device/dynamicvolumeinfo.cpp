#include "device/dynamicvolumeinfo.h"

#include "device/device.h"

void FreeVolumeInfoList(VolumeInfoList* list) {
    if (!list) return;
    for (CDynamicVolumeInfo* info : *list) delete info;
    list->clear();
}

uint64_t SumExtentSizes(const ExtentList* list) {
    uint64_t sum = 0;
    if (!list) return 0;
    for (const tagVoulumePart* p : *list) {
        if (!p) continue;
        sum = p->sectorCount > UINT64_MAX - sum ? UINT64_MAX : sum + p->sectorCount;
    }
    return sum;
}

bool ReadFirstSector(uint8_t* buffer, const ExtentList* list) {
    if (!buffer || !list || list->empty()) return false;
    const tagVoulumePart* first = list->front();
    if (!first || !first->disk) return false;
    return first->disk->Read(buffer, first->diskStart, 1, kDynamicSectorSize);
}

bool AllMembersFit(const ExtentList* list) {
    if (!list) return true;
    for (const tagVoulumePart* p : *list)
        if (!p || !p->disk || p->disk->GetSectorCount() < p->sectorCount) return false;
    return true;
}
