#include "scenario/reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace scenario {

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

ScenarioError::ScenarioError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

std::string stripComment(std::string_view line) {
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inQuote && c == '\\') {
            ++i;  // an escaped character, possibly a quote
            continue;
        }
        if (c == '"') inQuote = !inQuote;
        if (c == '#' && !inQuote) return std::string(line.substr(0, i));
    }
    return std::string(line);
}

Scenario readScenario(std::string_view text, const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    std::vector<std::string> problems;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        std::string line = trim(stripComment(raw));
        if (line.empty()) continue;
        auto fail = [&](const std::string& what) {
            problems.push_back(name + ":" + std::to_string(lineNumber) + ": " + what);
        };
        std::string error;
        auto words = sim::splitWords(line, &error);
        if (!words) {
            fail(error);
            continue;
        }
        std::string verbName = words->front();
        const Verb* verb = findVerb(verbName);
        if (verb == nullptr) {
            fail("unknown verb '" + verbName + "'");
            continue;
        }
        std::string rest = trim(std::string_view(line).substr(verbName.size()));
        words->erase(words->begin());
        try {
            Args args(std::move(*words), rest);
            Step step = verb->parse(args);
            scenario.steps.push_back(ScenarioStep{lineNumber, line, std::move(step)});
        } catch (const ParseError& e) {
            fail(verbName + ": " + e.what() + " (usage: " + verb->usage + ")");
        } catch (const std::exception& e) {
            fail(verbName + ": " + e.what());
        }
    }
    if (!problems.empty()) throw ScenarioError(std::move(problems));
    return scenario;
}

Scenario readScenarioFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ScenarioError({path.string() + ": cannot read: a folder"});
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError({path.string() + ": cannot read: " + std::strerror(errno)});
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw ScenarioError({path.string() + ": cannot read: input error"});
    return readScenario(content.str(), path.string());
}

}  // namespace scenario
