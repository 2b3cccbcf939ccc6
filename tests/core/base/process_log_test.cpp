#include "core/base/process_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ost {
namespace {

constexpr size_t cap = LogRing::capacity;

TEST(LogRing, AppendsLinesOldestFirst) {
    LogRing log;
    EXPECT_EQ(log.text(), "");
    log.append("");
    EXPECT_EQ(log.text(), "\r\n");
    LogRing two;
    two.append("a");
    two.append("bc");
    EXPECT_EQ(two.text(), "a\r\nbc\r\n");
}

TEST(LogRing, TextLongerThanTheRingKeepsItsEnd) {
    std::string text(3000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    LogRing log;
    log.append(text);
    // The oldest surviving byte is an ordinary letter: nothing is skipped.
    EXPECT_EQ(log.text(), text.substr(3000 - (cap - 2)) + "\r\n");
}

// After wrapping, the text starts at the oldest byte unless that byte is a
// lone '\n' or the tail of a character whose lead byte was overwritten.
TEST(LogRing, WrappedStartIsCleanedUp) {
    struct Case {
        const char* label;
        std::string head;  // the first entry, without its "\r\n"
        size_t lost;       // its bytes overwritten once the ring has wrapped
        std::string rest;  // what the text keeps of it
    };
    // "\xD0\x96" is Ж (2 bytes), "\xE2\x82\xAC" € (3), "\xF0\x9F\x98\x80" 😀 (4).
    const Case cases[] = {
        {"ring exactly full", "\xD0\x96z", 0, "\xD0\x96z\r\n"},
        {"ordinary byte", "abc", 1, "bc\r\n"},
        {"behind a \\r", "abc", 4, ""},
        {"two-byte character, lead lost", "\xD0\x96z", 1, "z\r\n"},
        {"three-byte character, lead lost", "\xE2\x82\xACz", 1, "z\r\n"},
        {"three-byte character, two lost", "\xE2\x82\xACz", 2, "z\r\n"},
        {"four-byte character, lead lost", "\xF0\x9F\x98\x80z", 1, "z\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogRing log;
        log.append(c.head);
        const std::string filler(cap + c.lost - c.head.size() - 4, '.');
        log.append(filler);
        EXPECT_EQ(log.text(), c.rest + filler + "\r\n");
    }
}

TEST(LogRing, NothingIsSkippedBeforeTheRingIsFull) {
    LogRing log;
    log.append("\n\x82\x82 starts oddly");
    EXPECT_EQ(log.text(), "\n\x82\x82 starts oddly\r\n");
}

// Appenders on many threads never tear a line.
TEST(LogRing, ConcurrentAppendsKeepLinesWhole) {
    LogRing log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            const std::string line(20, static_cast<char>('a' + t));
            for (int i = 0; i < 500; ++i) {
                log.append(line);
                if (i % 50 == 0) (void)log.text();
            }
        });
    for (auto& th : threads) th.join();
    const std::string t = log.text();
    // Skip the partial first line, then every line is 20 equal letters.
    size_t pos = t.find("\r\n") + 2;
    int lines = 0;
    while (pos < t.size()) {
        const size_t end = t.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = t.substr(pos, end - pos);
        EXPECT_EQ(line, std::string(20, line[0]));
        pos = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 80);
}

TEST(ProcessLog, SharedByTheWholeProcess) {
    log_append("process log test line");
    const std::string t = log_text();
    EXPECT_NE(t.find("process log test line\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ost
