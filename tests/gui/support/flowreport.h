// The outcome of a flow through the pages as a text report, checked against
// a golden file in tests/gui/golden/ so that a change shows as a diff:
//
//   FlowReport report("ntfs-partition");
//   report.Add("pages", "scan mode, device list, file found");
//   QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
//
// RESCUE_UPDATE_GOLDEN=1 writes the golden file from the report instead.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

class FlowReport {
public:
    explicit FlowReport(std::string name) : m_name(std::move(name)) {}

    // One "key: value" line.
    void Add(const QString& key, const QString& value);
    void Add(const QString& key, long long value) { Add(key, QString::number(value)); }
    // A key with one indented line per value.
    void AddList(const QString& key, const QStringList& values);

    [[nodiscard]] QString Text() const { return m_lines.join('\n') + '\n'; }
    [[nodiscard]] std::string GoldenPath() const;
    // True when the golden file holds the report (after writing it when asked).
    [[nodiscard]] bool MatchesGolden();
    // Why MatchesGolden failed: the first line that differs, or a missing file.
    [[nodiscard]] QString Difference() const { return m_difference; }

private:
    std::string m_name;
    QStringList m_lines;
    QString m_difference;
};
