// The page-cached image file the read and scan benchmarks share, made once in
// the temporary folder (RESCUE_BENCH_MIB sets its size, 1024 MiB by default).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/database.h"
#include "platform/disks.h"

inline uint64_t BenchImageBytes() {
    const char* mib = std::getenv("RESCUE_BENCH_MIB");
    const uint64_t m = mib ? std::strtoull(mib, nullptr, 10) : 1024;
    return (m ? m : 1024) << 20;
}

inline const std::string& BenchImagePath() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "rescue-bench.img").string();
        const uint64_t bytes = BenchImageBytes();
        std::error_code ec;
        if (std::filesystem::file_size(p, ec) != bytes) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            std::vector<char> chunk(1 << 20);
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
            for (uint64_t done = 0; done < bytes; done += chunk.size())
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return p;
    }();
    return path;
}

// Offers the bench image as disk 0 with 512-byte sectors, as the scan sees it.
inline void InjectBenchImage() {
    platform::DiskInfo info;
    info.path = BenchImagePath();
    info.bytesPerSector = 512;
    platform::SetInjectedDisks({info});
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}
