#include "scenario/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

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

std::string_view trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The line without its comment, as a part of the line itself.
std::string_view withoutComment(std::string_view line) {
    // Most lines have no '#' at all: then nothing need be read quote by quote.
    if (line.find('#') == std::string_view::npos) return line;
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inQuote && c == '\\') {
            ++i;  // an escaped character, possibly a quote
            continue;
        }
        if (c == '"') inQuote = !inQuote;
        if (c == '#' && !inQuote) return line.substr(0, i);
    }
    return line;
}

Scenario readSource(std::string_view text, const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    auto lines = std::make_shared<ScenarioLines>();
    // One step per line at most: the steps are made in place, with no room to spare.
    scenario.steps.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // Each distinct line's text is copied here as it is first met. Made as long as the whole
    // text, it never moves while the steps are read, so their texts may point into it; it is
    // copied to its own size at the end.
    std::string distinct;
    distinct.reserve(text.size());
    // A line written again (a tap, an expectation after each) is the same step: parsed once and
    // shared. A step holds only what its line says, so sharing it changes nothing.
    struct Seen {
        std::string_view text;  // in `distinct`
        const Step* run;
    };
    std::unordered_map<std::string_view, Seen> seen;
    std::vector<std::string> problems;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        const std::string_view line = trimmed(withoutComment(raw));
        if (line.empty()) continue;
        if (auto again = seen.find(line); again != seen.end()) {
            scenario.steps.push_back(ScenarioStep{lineNumber, again->second.text, again->second.run});
            continue;
        }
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
        std::string rest(trimmed(line.substr(verbName.size())));
        words->erase(words->begin());
        try {
            Args args(std::move(*words), rest);
            const Step& step = lines->steps.emplace_back(verb->parse(args));
            const std::string_view kept(distinct.data() + distinct.size(), line.size());
            distinct.append(line);
            seen.emplace(line, Seen{kept, &step});
            scenario.steps.push_back(ScenarioStep{lineNumber, kept, &step});
        } catch (const ParseError& e) {
            fail(verbName + ": " + e.what() + " (usage: " + verb->usage + ")");
        } catch (const std::exception& e) {
            fail(verbName + ": " + e.what());
        }
    }
    if (!problems.empty()) throw ScenarioError(std::move(problems));
    lines->text = std::string(distinct);  // the same bytes at their own size, each at its offset
    for (auto& step : scenario.steps) {
        step.text = std::string_view(lines->text.data() + (step.text.data() - distinct.data()), step.text.size());
    }
    scenario.lines = std::move(lines);
    return scenario;
}

}  // namespace

ScenarioError::ScenarioError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

std::string stripComment(std::string_view line) {
    return std::string(withoutComment(line));
}

Scenario readScenario(std::string_view text, const std::string& name) {
    return readSource(text, name);
}

Scenario readScenarioFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ScenarioError({path.string() + ": cannot read: a folder"});
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError({path.string() + ": cannot read: " + std::strerror(errno)});
    // Made the file's size at once when the size is known: no room to spare while it is read.
    // Only its distinct lines outlive the reading.
    std::string content;
    if (std::filesystem::is_regular_file(path, ec)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) content.reserve(static_cast<std::size_t>(size));
    }
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) throw ScenarioError({path.string() + ": cannot read: input error"});
    return readSource(content, path.string());
}

}  // namespace scenario
