#pragma once
// The shipped alert rules evaluated by promtool over the metrics of a real
// checkhost run (or a real node exporter's scrape of them): which alerts
// fire, with their labels and text.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checkhost_run.h"
#include "temp_dir.h"

// YAML's double-quoted form of a text.
inline std::string yaml_quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// The samples of a metrics file (or of a scrape: its node_textfile and
// checkhost families) as promtool's input series of host gpu1 of the job
// "gpu-nodes" (the one the shipped rules name), each held
// for an hour.
inline std::string input_series(const std::string& metrics)
{
    std::string out;
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("checkhost_", 0) != 0 && line.rfind("node_textfile_", 0) != 0)
            continue;
        const size_t space = line.rfind(' ');
        std::string series = line.substr(0, space);
        if (series.back() == '}')
            series.insert(series.size() - 1, ",instance=\"gpu1\",job=\"gpu-nodes\"");
        else
            series += "{instance=\"gpu1\",job=\"gpu-nodes\"}";
        std::string quoted; // YAML's single quotes: a quote is written twice
        for (char c : series)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        out += "      - series: '" + quoted + "'\n        values: '" + line.substr(space + 1) + "x60'\n";
    }
    return out;
}

struct ExpectedAlert {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;      // besides instance and job
    std::vector<std::pair<std::string, std::string>> annotations; // all of them
};

// promtool's verdict on the shipped rules over the metrics: at minute 45
// each rule fires exactly as expected, every other rule stays quiet. Empty
// when it holds, else promtool's account.
inline std::string alerts_differ(const std::string& metrics, const std::vector<ExpectedAlert>& expected)
{
    TempDir folder;
    std::string test = std::string("rule_files:\n  - ") + CHECKHOST_RULES +
                       "\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n" +
                       input_series(metrics) + "    alert_rule_test:\n";
    std::istringstream rules(read_file(CHECKHOST_RULES));
    for (std::string line; std::getline(rules, line);) {
        const size_t at = line.find("- alert: ");
        if (at == std::string::npos)
            continue;
        const std::string name = line.substr(at + 9);
        test += "      - eval_time: 45m\n        alertname: " + name + "\n        exp_alerts:";
        std::string alerts;
        for (const ExpectedAlert& alert : expected) {
            if (alert.name != name)
                continue;
            alerts += "\n          - exp_labels:\n              instance: gpu1\n              job: gpu-nodes\n";
            for (const auto& [label, value] : alert.labels)
                alerts += "              " + label + ": " + yaml_quoted(value) + "\n";
            alerts += "            exp_annotations:\n";
            for (const auto& [annotation, value] : alert.annotations)
                alerts += "              " + annotation + ": " + yaml_quoted(value) + "\n";
        }
        test += alerts.empty() ? " []\n" : alerts;
    }
    std::ofstream(folder.path + "/test.yml") << test;
    Outcome promtool = run_program({"/bin/sh", "-c", "promtool test rules \"$0\" 2>&1", folder.path + "/test.yml"});
    return promtool.status == 0 ? "" : promtool.out + "\n" + test;
}

