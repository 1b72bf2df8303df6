#include "gui/support/flowreport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void FlowReport::Add(const QString& key, const QString& value) { m_lines << key + ": " + value; }

void FlowReport::AddList(const QString& key, const QStringList& values) {
    m_lines << key + ":";
    for (const QString& v : values) m_lines << "  " + v;
}

std::string FlowReport::GoldenPath() const {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / (m_name + ".txt")).string();
}

bool FlowReport::MatchesGolden() {
    const std::string text = Text().toStdString();
    const std::string path = GoldenPath();
    if (const char* update = std::getenv("RESCUE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_difference = QString::fromStdString(path) + " missing; run with RESCUE_UPDATE_GOLDEN=1 to make it";
        return false;
    }
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == text) return true;
    const QStringList want = QString::fromStdString(expected.str()).split('\n');
    const QStringList got = QString::fromStdString(text).split('\n');
    for (int i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QString w = i < want.size() ? want[i] : QString("(end)");
        const QString g = i < got.size() ? got[i] : QString("(end)");
        if (w != g) {
            m_difference = QString("%1 line %2: expected \"%3\", got \"%4\"")
                               .arg(QString::fromStdString(path)).arg(i + 1).arg(w, g);
            break;
        }
    }
    return false;
}
