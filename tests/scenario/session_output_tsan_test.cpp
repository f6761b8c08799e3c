// The live log writer: entries from several threads go out whole and in their order, flush()
// returns once they are written, a slow reader of stdout holds the host back instead of letting
// the pending text grow, and a failed stdout is reported. The writer is a thread of its own, so
// this file is one for the thread sanitizer; every wait is short and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/session_output.h"

namespace {

using namespace std::chrono_literals;

sim::LogEntry entry(std::int64_t n, const std::string& kind) {
    sim::Fields f;
    f.num("n", n).str("pad", std::string(60, 'x'));
    return sim::LogEntry{n, kind, f.take()};
}

// Entries reach the output as a log shows them to its observer (the log's lock held).
class Feed {
public:
    explicit Feed(scenario::SessionOutput& output) {
        log_.keepOnlyLast(16);
        log_.setObserver([&output](const sim::ObservedEntry& e) { output.onEntry(e); });
    }
    void operator()(std::int64_t n, const std::string& kind) {
        sim::Fields f;
        f.num("n", n).str("pad", std::string(60, 'x'));
        log_.add(n, std::string_view(kind), f);
    }

private:
    sim::EventLog log_;
};

std::string lineOf(std::int64_t n, const std::string& kind) {
    std::string line;
    entry(n, kind).appendText(line);
    return line + '\n';
}

// A stdout that takes text only while its gate is open, and can be made to fail.
class GatedBuffer : public std::streambuf {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Closes by itself once this much text has been taken.
    void closeAfter(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        closeAt_ = bytes;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        if (failing_) return 0;
        ++writes_;
        text_.append(s, static_cast<std::size_t>(n));
        if (text_.size() >= closeAt_) open_ = false;
        return n;
    }
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::size_t closeAt_ = static_cast<std::size_t>(-1);
    bool failing_ = false;
    int writes_ = 0;
    std::string text_;
};

scenario::OutputChoice fullLog() {
    scenario::OutputChoice choice;
    return choice;
}

TEST(LiveOutput, EntriesFromSeveralThreadsGoOutWholeInTheirOrder) {
    GatedBuffer buffer;
    std::ostream out(&buffer);
    scenario::SessionOutput output(out, fullLog());
    Feed feed(output);
    output.setLive();
    // As on the handheld: entries are made one at a time under its lock, by whichever thread.
    std::mutex handheldLock;
    std::vector<std::string> order;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard lock(handheldLock);
                const std::string kind = "thread" + std::to_string(t);
                feed(i, kind);
                order.push_back(lineOf(i, kind));
            }
        });
    }
    for (auto& t : threads) t.join();
    output.flush();
    std::string expected;
    for (const auto& line : order) expected += line;
    EXPECT_EQ(buffer.text(), expected);
    output.finish();
}

TEST(LiveOutput, FlushReturnsOnceTheTextIsWritten) {
    GatedBuffer buffer;
    std::ostream out(&buffer);
    scenario::SessionOutput output(out, fullLog());
    Feed feed(output);
    output.setLive();
    std::string expected;
    for (int round = 0; round < 50; ++round) {
        feed(round, "key.post");
        expected += lineOf(round, "key.post");
        output.flush();
        ASSERT_EQ(buffer.text(), expected) << "round " << round;
    }
}

TEST(LiveOutput, ASlowReaderHoldsTheHostBackInsteadOfGrowingThePendingText) {
    GatedBuffer buffer;
    std::ostream out(&buffer);
    scenario::SessionOutput output(out, fullLog());
    Feed feed(output);
    output.setLive();
    // Entries without a pause: after the first few the writer thread writes them, until stdout
    // stops taking text.
    buffer.closeAfter(20 * 1024);
    constexpr int TOTAL = 20000;  // about 2 MiB of text
    std::atomic<int> made{0};
    std::thread host([&] {
        for (int i = 0; i < TOTAL; ++i) {
            feed(i, "key.post");
            made.store(i + 1);
        }
    });
    // Wait until the host is held: no progress for a while.
    int seen = -1;
    for (int waited = 0; waited < 200 && made.load() != seen; ++waited) {
        seen = made.load();
        std::this_thread::sleep_for(20ms);
    }
    // What stdout took first, then how far the host got: the count only grows, so every line in
    // stdout is among the entries made so far and the one being made.
    const std::size_t written = buffer.text().size();
    const int reached = std::min(made.load() + 1, TOTAL);
    std::size_t madeText = 0;
    for (int i = 0; i < reached; ++i) madeText += lineOf(i, "key.post").size();
    // No ASSERT before the host thread is joined: leaving with it joinable would abort the run.
    EXPECT_GE(madeText, written);
    const std::size_t held = madeText >= written ? madeText - written : 0;
    EXPECT_LT(made.load(), TOTAL);
    // What waits for stdout: the writer's piece and the pending text, each about 64 KiB.
    EXPECT_LT(held, 200u * 1024);
    buffer.closeAfter(static_cast<std::size_t>(-1));
    buffer.open();
    host.join();
    output.flush();
    std::string expected;
    for (int i = 0; i < TOTAL; ++i) expected += lineOf(i, "key.post");
    EXPECT_EQ(buffer.text(), expected);
}

TEST(LiveOutput, AFailedStdoutIsReported) {
    GatedBuffer buffer;
    std::ostream out(&buffer);
    scenario::SessionOutput output(out, fullLog());
    Feed feed(output);
    output.setLive();
    feed(1, "key.post");
    output.flush();
    EXPECT_FALSE(output.outFailed());
    buffer.fail();
    feed(2, "key.post");
    output.flush();
    EXPECT_TRUE(output.outFailed());
}

// Deferred to waits: at typing speed a key's lines wait until the thread that logged them is
// about to wait, then go out in one write, in order; past a few keys' worth they go at once.
TEST(LiveOutput, LinesDeferredToWaitsGoOutTogetherAtTheWaitAndNeverPileUp) {
    GatedBuffer buffer;
    std::ostream out(&buffer);
    scenario::SessionOutput output(out, fullLog());
    Feed feed(output);
    output.setLive();
    output.deferToWaits();
    std::string expected;
    int n = 0;
    auto log = [&](int count) {
        for (int i = 0; i < count; ++i, ++n) {
            feed(n, "key.post");
            expected += lineOf(n, "key.post");
        }
    };
    // Lines are deferred only while the writer thread sleeps (it has nothing to do once it has
    // started); on a busy machine it may take a while to get there, so try a few times.
    bool deferred = false;
    for (int attempt = 0; attempt < 10 && !deferred; ++attempt) {
        std::this_thread::sleep_for(20ms * (attempt + 1));
        output.beforeWait();
        output.flush();
        ASSERT_EQ(buffer.text(), expected);
        std::this_thread::sleep_for(5ms);  // a pause: what follows is typing speed
        log(3);
        std::this_thread::sleep_for(50ms);
        deferred = buffer.text().size() < expected.size();
    }
    ASSERT_TRUE(deferred) << "typing-speed lines went out before any wait";
    const int writesBefore = buffer.writes();
    output.beforeWait();
    EXPECT_EQ(buffer.text(), expected);
    EXPECT_EQ(buffer.writes(), writesBefore + 1);

    // A thread that logs on and on without waiting still gets its lines out: about 4 KiB wait
    // at most (each line here is about 90 bytes; far fewer than a flood's 64 entries).
    std::this_thread::sleep_for(5ms);
    log(60);
    EXPECT_GE(buffer.text().size() + 4096 + 200, expected.size());
    EXPECT_EQ(expected.compare(0, buffer.text().size(), buffer.text()), 0);
    output.beforeWait();
    EXPECT_EQ(buffer.text(), expected);
    output.finish();
}

}  // namespace
