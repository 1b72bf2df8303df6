#include "platform/readbuffer.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {
std::atomic<ReadObserver> g_readObserver{nullptr};
}  // namespace

void* AllocateReadMemory(size_t bytes) noexcept {
    return ::operator new(bytes ? bytes : 1, std::align_val_t{kReadBufferAlignment}, std::nothrow);
}

void FreeReadMemory(void* memory) noexcept {
    if (memory) ::operator delete(memory, std::align_val_t{kReadBufferAlignment});
}

ReadBlock MakeReadBlock(size_t bytes, bool zeroed) noexcept {
    ReadBlock block(static_cast<uint8_t*>(AllocateReadMemory(bytes)));
    if (block && zeroed) std::memset(block.get(), 0, bytes);
    return block;
}

void SetReadObserver(ReadObserver observer) { g_readObserver.store(observer, std::memory_order_relaxed); }

void NoteRead(const void* buffer, size_t length) {
    if (ReadObserver observer = g_readObserver.load(std::memory_order_relaxed)) observer(buffer, length);
}

}  // namespace platform
