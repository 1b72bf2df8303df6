// Temporary files and folders for tests, removed when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Path of a file under tests/fixtures.
std::string FixturePath(const std::string& relative);
// Reads a fixture, gunzipping it when its name ends in .gz; empty on failure.
std::vector<uint8_t> LoadFixture(const std::string& relative);
