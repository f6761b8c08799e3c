/*
 * Checks log entries against text patterns and returns gtest results whose failure message shows
 * the entries concerned. exactly() and none() first select entries with matching(), while
 * inOrder() walks the whole list once with a cursor that only moves forward.
 */
#include "support/log_match.h"

namespace testing_support {

// Throws on a malformed pattern instead of returning no match, since a mistyped pattern would
// otherwise let none() succeed.
static sim::LogPattern pattern(const std::string& text) {
    std::string error;
    auto p = sim::LogPattern::parse(text, &error);
    if (!p) throw std::invalid_argument("bad log pattern '" + text + "': " + error);
    return *p;
}

std::string dump(const std::vector<sim::LogEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += "  " + e.text() + "\n";
    return out;
}

::testing::AssertionResult inOrder(const std::vector<sim::LogEntry>& entries, const std::vector<std::string>& patterns) {
    size_t at = 0;
    for (const auto& text : patterns) {
        auto p = pattern(text);
        while (at < entries.size() && !p.matches(entries[at])) ++at;
        if (at == entries.size()) {
            return ::testing::AssertionFailure() << "no entry (in order) matches: " << text << "\nlog:\n" << dump(entries);
        }
        // Moves past the matched entry so that it cannot satisfy the next pattern too. With
        // entries A B A, the patterns A, A take entries 0 and 2, but B, B fails because only one B
        // exists.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::vector<sim::LogEntry> matching(const std::vector<sim::LogEntry>& entries, const std::string& text) {
    auto p = pattern(text);
    std::vector<sim::LogEntry> out;
    for (const auto& e : entries) {
        if (p.matches(e)) out.push_back(e);
    }
    return out;
}

::testing::AssertionResult exactly(const std::vector<sim::LogEntry>& entries, const std::string& filter,
                                   const std::vector<std::string>& patterns) {
    auto selected = matching(entries, filter);
    // Equal counts keep selected[i] in range below. An empty pattern list therefore requires that
    // no entry matches the filter.
    if (selected.size() != patterns.size()) {
        return ::testing::AssertionFailure() << "expected " << patterns.size() << " entries matching '" << filter
                                             << "', got " << selected.size() << ":\n"
                                             << dump(selected);
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
        // Compares by position, so the right entries in another order fail, and the message names
        // the first index that differs.
        if (!pattern(patterns[i]).matches(selected[i])) {
            return ::testing::AssertionFailure() << "entry " << i << " '" << selected[i].body()
                                                 << "' does not match '" << patterns[i] << "'\n"
                                                 << dump(selected);
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult none(const std::vector<sim::LogEntry>& entries, const std::string& text) {
    auto found = matching(entries, text);
    if (found.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected entries matching '" << text << "':\n" << dump(found);
}

}  // namespace testing_support
