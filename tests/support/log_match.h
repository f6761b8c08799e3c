// Checks on the event log: ordered sequences of entry patterns ("kind key=value ...").
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sim/log.h"

namespace testing_support {

// Every pattern matches an entry, in this order (other entries may lie between).
::testing::AssertionResult inOrder(const std::vector<sim::LogEntry>& entries, const std::vector<std::string>& patterns);
// The entries matching `filter` are exactly these patterns, one for one, in order.
::testing::AssertionResult exactly(const std::vector<sim::LogEntry>& entries, const std::string& filter,
                                   const std::vector<std::string>& patterns);
// No entry matches the pattern.
::testing::AssertionResult none(const std::vector<sim::LogEntry>& entries, const std::string& pattern);
// The entries that match a pattern.
std::vector<sim::LogEntry> matching(const std::vector<sim::LogEntry>& entries, const std::string& pattern);
std::string dump(const std::vector<sim::LogEntry>& entries);

}  // namespace testing_support
