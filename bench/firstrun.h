// The first run of a benchmark in a process is the one a user's run is like:
// it grows the heap and faults in fresh pages, which the later runs find
// ready, so the median leaves that cost out. FirstRun times the first
// iteration in the process with a steady clock and reports it beside the
// median as the counter first_run_ms. Run the benchmark alone
// (--benchmark_filter='^NAME$') for a fresh process's figure: a benchmark
// run before it in the same process has grown the heap already.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

class FirstRun {
public:
    // `key` names the benchmark with its arguments: only the first FirstRun
    // of a key in the process times, the later ones report its figure.
    explicit FirstRun(std::string key) : m_key(std::move(key)), m_timing(!Times().contains(m_key)) {}

    // Around the timed work of each iteration; only the first one counts.
    void Start() {
        if (m_timing) m_start = std::chrono::steady_clock::now();
    }
    void Stop() {
        if (!m_timing) return;
        Times()[m_key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
        m_timing = false;
    }

    void Report(benchmark::State& state) const {
        const auto it = Times().find(m_key);
        if (it != Times().end()) state.counters["first_run_ms"] = it->second;
    }

private:
    static std::map<std::string, double>& Times() {
        static std::map<std::string, double> times;
        return times;
    }

    std::string m_key;
    bool m_timing;
    std::chrono::steady_clock::time_point m_start;
};
