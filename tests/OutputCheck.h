// What every finished run must satisfy, whatever its input: shared by the end-to-end tables and
// the whole-run fuzzer, so it depends on nothing but the standard library.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sampling::check {

inline std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// The numbers of the summary line "Sampling done NAME(g):(rows,cols);count,cost".
struct Summary {
    int rows = 0;
    int cols = 0;
    int count = 0;
    std::string cost;
};

inline bool parseSummary(const std::string& out, Summary& summary) {
    for (const std::string& line : splitLines(out)) {
        if (line.rfind("Sampling done ", 0) != 0) continue;
        const std::size_t shape = line.find("):(");
        if (shape == std::string::npos) return false;
        char cost[64] = {};
        if (std::sscanf(line.c_str() + shape,
                        "):(%d,%d);%d,%63s",
                        &summary.rows,
                        &summary.cols,
                        &summary.count,
                        cost) != 4) {
            return false;
        }
        summary.cost = cost;
        return true;
    }
    return false;
}

/// One written matrix row: `cols` fields of "%6.4lf" each followed by a tab, all finite.
inline bool isFiniteRow(const std::string& line, int cols) {
    const char* at = line.c_str();
    for (int j = 0; j < cols; ++j) {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        if (end == at || *end != '\t' || !std::isfinite(value)) return false;
        at = end + 1;
    }
    return *at == '\0';
}

/// The run's output names, relative to its directory prefix.
struct OutputNames {
    std::string normalised;   ///< "norm" + the data file's name
    std::string prototypes;   ///< "out" + the method's name + ".txt"
    std::string method;       ///< PROTRAS, DENDIS or DIDES: the history files' suffix
    bool histories = false;   ///< -s 1 with a prefix: the three history files are written
    std::string prefix = "";  ///< the directory prefix, when it is no directory of its own
    std::vector<std::string> inputs = {};  ///< the directory's files before the run
    bool normalisedWritten = true;  ///< false with -z 0: the standardised file is left out
};

/// Checks a run that ended (exit status 0 or 1) against what a correct run or a clean failure
/// looks like. Returns an empty string when it holds, or what is wrong.
inline std::string checkRun(const std::string& out,
                            int exitStatus,
                            const std::filesystem::path& directory,
                            const OutputNames& names) {
    const auto endsWith = [&](const std::string& tail) {
        return out.size() >= tail.size() &&
               out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (exitStatus == 1) {
        if (!endsWith("\nerror")) return "a failed run must end with a message line and \"error\"";
        // The reason is the last "problem" after the echo of the options; a name printed in it
        // may itself hold line feeds.
        const std::size_t options = out.find("\nOptions, ");
        const std::size_t at = out.rfind("\nproblem");
        if (options == std::string::npos || at == std::string::npos || at < options) {
            return "no reason before \"error\"";
        }
        const std::string reason = out.substr(at + 1);
        const bool writeFailed = out.find("\nproblem in writing ") != std::string::npos;
        Summary summary;
        if (parseSummary(out, summary) && !writeFailed) {
            return "a run that got to its summary line can only fail on writing";
        }
        // A run refused before its first output leaves the directory as it was.
        if (reason.rfind("problem in reading", 0) == 0 || reason.rfind("problem with", 0) == 0 ||
            reason.rfind("problem in standardising", 0) == 0) {
            std::set<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(directory)) {
                left.insert(entry.path().filename().string());
            }
            if (left != std::set<std::string>(names.inputs.begin(), names.inputs.end())) {
                return "a run refused before writing left files behind";
            }
        }
        return "";
    }
    if (exitStatus != 0) return "exit status " + std::to_string(exitStatus);
    if (!endsWith("\ndone")) return "a run that exits with 0 must end with \"done\"";

    Summary summary;
    if (!parseSummary(out, summary)) return "no summary line";
    if (summary.cost.find_first_not_of("0123456789.") != std::string::npos) {
        return "the final cost is " + summary.cost;
    }
    if (!names.normalisedWritten && std::filesystem::exists(directory / names.normalised)) {
        return names.normalised + " is written with -z 0";
    }
    const std::vector<std::string> norm = splitLines(readWhole(directory / names.normalised));
    if (names.normalisedWritten && static_cast<int>(norm.size()) != summary.rows) {
        return names.normalised + " holds " + std::to_string(norm.size()) + " rows, not " +
               std::to_string(summary.rows);
    }
    for (const std::string& row : norm) {
        if (!isFiniteRow(row, summary.cols)) return names.normalised + ": bad row \"" + row + "\"";
    }
    const std::vector<std::string> prototypes = splitLines(readWhole(directory / names.prototypes));
    if (summary.count < 1 || static_cast<int>(prototypes.size()) != summary.count) {
        return names.prototypes + " holds " + std::to_string(prototypes.size()) +
               " rows, the summary says " + std::to_string(summary.count);
    }
    const std::set<std::string> normRows(norm.begin(), norm.end());
    for (const std::string& row : prototypes) {
        if (!isFiniteRow(row, summary.cols)) return names.prototypes + ": bad row \"" + row + "\"";
        if (names.normalisedWritten && normRows.count(row) == 0) {
            return names.prototypes + ": \"" + row + "\" is not a row of the standardised data";
        }
    }
    if (names.histories) {
        for (const char* history : {"dmax", "dav", "Cost"}) {
            const std::string name = names.prefix + history + names.method + ".txt";
            const std::vector<std::string> lines = splitLines(readWhole(directory / name));
            // One value per prototype, then an empty line.
            if (static_cast<int>(lines.size()) != summary.count + 1 || !lines.back().empty()) {
                return name + " holds " + std::to_string(lines.size()) + " lines for " +
                       std::to_string(summary.count) + " prototypes";
            }
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                char* end = nullptr;
                const double value = std::strtod(lines[i].c_str(), &end);
                if (end == lines[i].c_str() || *end != '\0' || !std::isfinite(value)) {
                    return name + ": bad value \"" + lines[i] + "\"";
                }
            }
        }
    }
    return "";
}

}  // namespace sampling::check
