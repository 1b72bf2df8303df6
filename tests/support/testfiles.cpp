#include "support/testfiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zlib.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rescue-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FixturePath(const std::string& relative) { return std::string(RESCUE_FIXTURE_DIR) + "/" + relative; }

std::vector<uint8_t> LoadFixture(const std::string& relative) {
    const std::string path = FixturePath(relative);
    if (relative.size() < 3 || relative.compare(relative.size() - 3, 3, ".gz") != 0) return ReadFileBytes(path);
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<uint8_t> out;
    uint8_t chunk[1 << 16];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
    return out;
}
