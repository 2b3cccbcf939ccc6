#include "core/text/keyword_document.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/text/text_file.h"
#include "core/text/text_utils.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

KWList parse(std::u16string_view text) {
    KWList list;
    kwfile_load_from_memory(text, list);
    return list;
}

KWEntry entry(std::u16string key, std::u16string value, uint32_t flags = 0) {
    return {std::move(key), KWData{std::move(value), flags}};
}

std::string dump(const KWList& list) {
    std::string s;
    for (const auto& [k, d] : list)
        s += "[" + to_utf8(k) + "|" + to_utf8(d.value) + "|" + std::to_string(d.flags) + "]";
    return s;
}

class KeywordFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ost_kw_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_bytes(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read_bytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    size_t file_count() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST(KeywordDocument, SplitLine) {
    struct Case {
        std::u16string line, key, value;
        bool colon;
    } cases[] = {
        {u"  Velocity   Spectrum  :  1 2 ", u"Velocity Spectrum", u"1 2", true},
        {u"a:b:c", u"a", u"b:c", true},
        {u":", u"", u"", true},
        {u"\tno colon here ", u"no colon here", u"", false},
        {u"k:\x01\x02v\r", u"k", u"v", true},
        // Byte-order marks before a key are no part of it; elsewhere they are.
        {u"\uFEFFkey:v", u"key", u"v", true},
        {u" \uFEFF\uFEFF\t k  x:v", u"k x", u"v", true},
        {u"\uFEFF:v", u"", u"v", true},
        {u"\uFEFFno colon", u"no colon", u"", false},
        {u"k\uFEFF:\uFEFFv", u"k\uFEFF", u"\uFEFFv", true},
    };
    for (const auto& c : cases) {
        std::u16string key = u"junk", value = u"junk";
        EXPECT_EQ(kw_split_line(c.line, key, value), c.colon) << to_utf8(c.line);
        EXPECT_EQ(key, c.key) << to_utf8(c.line);
        EXPECT_EQ(value, c.value) << to_utf8(c.line);
    }
}

TEST(KeywordDocument, BlockKeyTable) {
    EXPECT_EQ(kw_find_block_key(u"VelocitySpectrumStdDev")->end_key, u"EndVelocitySpectrumStdDev");
    EXPECT_EQ(kw_find_block_key(u"SpectrumX")->end_key, u"EndSpectrumX");
    EXPECT_FALSE(kw_find_block_key(u"comment"));
    EXPECT_FALSE(kw_find_block_key(u"EndComment"));
}

TEST(KeywordDocument, ParseFromMemory) {
    struct Case {
        std::u16string text;
        KWList expected;
    } cases[] = {
        {u"", {}},
        {u"a: 1\nno colon\nb:2\na:3", {entry(u"a", u"1"), entry(u"b", u"2"), entry(u"a", u"3")}},
        // First block line keeps its blanks, later ones are trimmed.
        {u"Comment:\n first line \n  second  \nEndComment:\nx:1",
         {entry(u"Comment", u" first line \nsecond"), entry(u"x", u"1")}},
        // A first block line with ':' ends the block.
        {u"Comment:\nTime: 3 h\nEndComment:",
         {entry(u"Comment", u""), entry(u"Time", u"3 h"), entry(u"EndComment", u"")}},
        {u"Data: 1 2 3\n4 5 6\nEndData:", {entry(u"Data", u"1 2 3\n4 5 6")}},
        // Without its end line a block runs to the end of the input.
        {u"Data:\n1 2\n3 4\nk: v", {entry(u"Data", u"1 2\n3 4\nk: v")}},
        // The end line must match exactly after trimming.
        {u"Data:\n1\nEndData :\n EndData: \nk:v",
         {entry(u"Data", u"1\nEndData :"), entry(u"k", u"v")}},
        // A block key as the last line.
        {u"Comment: hello", {entry(u"Comment", u"hello")}},
        {u"Comment:\nk:v", {entry(u"Comment", u""), entry(u"k", u"v")}},
        // A trailing LF in memory is one more, empty line.
        {u"Comment:\na\n", {entry(u"Comment", u"a\n")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(parse(c.text)), dump(c.expected)) << to_utf8(c.text);
    }
}

// Line ends are searched eight characters at a time: lines of every
// length around that width, and line ends at every place in a group.
TEST(KeywordDocument, BlockLinesOfEveryLength) {
    std::u16string text = u"Data:";
    std::u16string want;
    for (size_t len = 0; len < 40; ++len) {
        const std::u16string line(len, char16_t(u'a' + len % 26));
        text += u"\n" + line;
        if (!want.empty()) want += u"\n";
        want += line;
    }
    text += u"\nEndData:\nk:v";
    EXPECT_EQ(dump(parse(text)), dump({entry(u"Data", want), entry(u"k", u"v")}));
}

TEST(KeywordDocument, OneLineForm) {
    KWList list = {entry(u"key1", u"value1"), entry(u"a b", u"x|y$", KW_HIDDEN),
                   entry(u"skip", u"me", KW_TRANSIENT),
                   entry(u"\u0393\u00E9", u"1.5e-07", 0x80000000u)};
    std::u16string line = kw_encode_line(list);
    EXPECT_EQ(line,
              u"0|key1|value1|2|a$0020b|x$007cy$0024|2147483648|\u0393\u00E9|1$002e5e$002d07");
    KWList back;
    kw_decode_line(line, back);
    list.erase(list.begin() + 2);
    EXPECT_EQ(back, list);

    EXPECT_EQ(kw_encode_line({entry(u"a", u"b", KW_TRANSIENT)}), u"");
    EXPECT_EQ(kw_encode_line({}), u"");
    // Halves of a surrogate pair and control characters are escaped.
    std::u16string esc;
    kw_escape(u"\U0001F600\t", esc);
    EXPECT_EQ(esc, u"$d83d$de00$0009");

    struct Case {
        std::u16string text;
        KWList expected;
    } cases[] = {
        {u"0|a$0020b|x$007cy", {entry(u"a b", u"x|y")}},
        {u"0x1f|k|v", {entry(u"k", u"v", 31)}},
        {u"-1|k|v", {entry(u"k", u"v", 0)}},
        {u"99999999999|k|v", {entry(u"k", u"v", 0)}},
        {u"4294967295|k|v", {entry(u"k", u"v", 0xFFFFFFFFu)}},
        {u"3", {entry(u"", u"", 3)}},
        {u"1|k", {entry(u"k", u"", 1)}},
        {u"1|k|v|", {entry(u"k", u"v", 1)}},
        {u"1|k|v||", {entry(u"k", u"v", 1), entry(u"", u"", 0)}},
        // Malformed escapes: the '$' and up to four characters become one.
        {u"0|$zz|$41", {entry(std::u16string(1, u'\0'), u"A")}},
    };
    for (const auto& c : cases) {
        KWList got = {entry(u"pre", u"kept")};
        kw_decode_line(c.text, got);
        KWList want = {entry(u"pre", u"kept")};
        want.insert(want.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got, want) << to_utf8(c.text);
    }
}

TEST(KeywordDocument, NumberLines) {
    const double v[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100000, 0.1};
    EXPECT_EQ(format_number_lines(v, u"{}"), u"1 2 3 4 5 6 7 8\n9 1e+05 0.1");
    EXPECT_EQ(format_number_lines(std::span(v, 8), u"{}"), u"1 2 3 4 5 6 7 8");
    EXPECT_EQ(format_number_lines({}, u"{}"), u"");
    const double x[] = {-1.5, 0, 1.5};
    const double y[] = {10, 20};
    EXPECT_EQ(format_number_lines(x, u"{}", y), u"-1.5 10 0 20\n1.5");
    EXPECT_EQ(format_number_lines(x, u"{:.2f}"), u"-1.50 0.00 1.50");
}

TEST_F(KeywordFile, WritesExactBytes) {
    KWList list = {entry(u"Comment", u"a\nb"), entry(u"FirstChannel", u"1"),
                   entry(u"ZeroChannel", u"1", KW_TRANSIENT)};
    fs::path p = dir_ / "out.spc";
    kwfile_save(p, list);
    EXPECT_EQ(read_bytes(p),
              "\xEF\xBB\xBF"
              "Comment:\r\na\r\nb\r\nEndComment:\r\nFirstChannel:1\r\n");

    struct Case {
        KWList list;
        std::string bytes;
    } cases[] = {
        {{}, "\xEF\xBB\xBF"},
        {{entry(u"Comment", u"")},
         "\xEF\xBB\xBF"
         "Comment:\r\n\r\nEndComment:\r\n"},
        {{entry(u"Comment", u"one line"), entry(u"T", u"\u0393 \u00B1")},
         "\xEF\xBB\xBF"
         "Comment:one line\r\nT:\xCE\x93 \xC2\xB1\r\n"},
        // A first block line with ':' is written after an empty line so that
        // it reads back as text of the block.
        {{entry(u"Comment", u"Time: 3 h\nsecond")},
         "\xEF\xBB\xBF"
         "Comment:\r\n\r\nTime: 3 h\r\nsecond\r\nEndComment:\r\n"},
        // Values read from text with CR LF line ends: a CR before a line
        // end is not written a second time; a CR inside a line is kept.
        {{entry(u"Comment", u"\r"), entry(u"T", u"x\r\r"), entry(u"U", u"a\rb")},
         "\xEF\xBB\xBF"
         "Comment:\r\nT:x\r\nU:a\rb\r\n"},
        {{entry(u"Comment", u"\r\nsecond\r\nthird")},
         "\xEF\xBB\xBF"
         "Comment:\r\n\r\nsecond\r\nthird\r\nEndComment:\r\n"},
    };
    for (const auto& c : cases) {
        kwfile_save(p, c.list);
        EXPECT_EQ(read_bytes(p), c.bytes) << dump(c.list);
    }
    EXPECT_EQ(file_count(), 1u);  // no temporary left behind
}

TEST_F(KeywordFile, RoundTrip) {
    KWList list = {entry(u"Comment", u"first line\nsecond: x\nthird"),
                   entry(u"Comment", u"Time: 3 h\nsecond"),
                   entry(u"Data", u"1 2 3\n4 5 6"),
                   entry(u"Title", u"\u0393-site \u00E9t\u00E9 \U0001F600"),
                   entry(u"Empty", u""),
                   entry(u"Comment", u""),
                   entry(u"Hidden", u"h", KW_HIDDEN)};
    fs::path p = dir_ / "rt.mdl";
    for (int round = 0; round < 3; ++round) {
        kwfile_save(p, list);
        KWList back;
        kwfile_load(p, back);
        back[6].second.flags = KW_HIDDEN;  // flags are not kept in files
        EXPECT_EQ(dump(back), dump(list)) << round;
    }
}

TEST_F(KeywordFile, RefusesValuesThatWouldBecomeEntries) {
    fs::path p = dir_ / "doc.txt";
    kwfile_save(p, {entry(u"Keep", u"old")});
    const std::string old = read_bytes(p);
    const KWList bad[] = {
        {entry(u"Title", u"x\nFirstChannel: 5")},
        {entry(u"Title", u"x\ny")},
        {entry(u"Comment", u"a\nEndComment:\nFirstChannel: 5")},
        {entry(u"Comment", u"a\n  EndComment:  ")},
        {entry(u"Ti\ntle", u"x")},
        // The reader would take the key without its mark.
        {entry(u"\uFEFFTitle", u"x")},
        {entry(u" \uFEFFTitle", u"x")},
    };
    for (const auto& list : bad) {
        try {
            kwfile_save(p, list);
            ADD_FAILURE() << dump(list);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot be written"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(read_bytes(p), old);
    }
    EXPECT_EQ(file_count(), 1u);
    // Transient entries are never written, so they are never checked.
    EXPECT_NO_THROW(kwfile_save(p, {entry(u"Title", u"x\ny", KW_TRANSIENT)}));
}

// An entry read back is what a file that holds it reads: blanks folded in
// the key and trimmed off the value as the reader does, a block's first
// line kept, its other lines trimmed, CRs before line ends and lone
// surrogate halves as the file gives them; flags stay, a transient entry
// (never written) stays whole, and one the file cannot hold is refused.
// Reading back again changes nothing.
TEST_F(KeywordFile, AnEntryReadBackIsWhatItsFileReads) {
    const struct {
        KWEntry given, read;
    } cases[] = {
        {entry(u"Title", u" \tx y\t "), entry(u"Title", u"x y")},
        {entry(u"  Op \t name ", u"v"), entry(u"Op name", u"v")},
        {entry(u"Comment", u" first \n second \n"), entry(u"Comment", u" first \nsecond\n")},
        {entry(u"Comment", u"\n\nthird"), entry(u"Comment", u"third")},
        {entry(u"Comment", u"one line "), entry(u"Comment", u"one line")},
        {entry(u"Comment", u"a\r\nb\r"), entry(u"Comment", u"a\nb")},
        {entry(u"Comment", u"Time: 3 h \nsecond"), entry(u"Comment", u"Time: 3 h\nsecond")},
        {entry(u"Title", u"x\ry"), entry(u"Title", u"x\ry")},
        {entry(u"a:b", u"v"), entry(u"a", u"b:v")},
        {entry(u"Title", u"x\xD800"), entry(u"Title", u"x\uFFFD")},
        {entry(u"Title", u"x ", KW_HIDDEN), entry(u"Title", u"x", KW_HIDDEN)},
        {entry(u"Title", u" x\ny ", KW_TRANSIENT), entry(u"Title", u" x\ny ", KW_TRANSIENT)},
    };
    const fs::path p = dir_ / "doc.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(dump({c.given}));
        KWEntry e = c.given;
        kw_read_back(e);
        EXPECT_EQ(dump({e}), dump({c.read}));
        if (!(e.second.flags & KW_TRANSIENT)) {
            kwfile_save(p, {c.given});
            KWList file;
            kwfile_load(p, file);
            file.at(0).second.flags = e.second.flags;
            EXPECT_EQ(dump(file), dump({e}));
        }
        kw_read_back(e);
        EXPECT_EQ(dump({e}), dump({c.read}));
    }
    KWEntry refused = entry(u"Title", u"x\ny");
    EXPECT_THROW(kw_read_back(refused), std::runtime_error);
    EXPECT_EQ(dump({refused}), dump({entry(u"Title", u"x\ny")}));

    // Only the entries an edit changed: one the list held before stays.
    KWList edited = {entry(u"Kept", u" as it was "), entry(u"New", u" typed ")};
    kw_read_back_edits(edited, {entry(u"Kept", u" as it was ")});
    EXPECT_EQ(dump(edited), dump({entry(u"Kept", u" as it was "), entry(u"New", u"typed")}));
}

// A key read is the key written: a mark before a key, at the start of a
// text or a file (after control bytes, after the file's own mark) or
// before a later line, is dropped alike by every reader, so that writing
// the document and reading it again gives the same keys.
TEST_F(KeywordFile, AMarkBeforeAKeyIsNoPartOfIt) {
    const std::string utf16_marked(
        "\xFF\xFE\xFF\xFE"
        "k\0:\0v\0\r\0\n\0",
        14);
    const struct {
        std::string bytes;
        KWList expected;
    } cases[] = {
        {"\x01\xEF\xBB\xBF"
         "k:v\r\n",
         {entry(u"k", u"v")}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
         "k:v\r\n",
         {entry(u"k", u"v")}},
        {"\xEF\xBB\xBF"
         "a:1\r\n\xEF\xBB\xBF"
         "b:2\r\nComment:\r\n\xEF\xBB\xBF"
         "text\r\nEndComment:\r\n",
         {entry(u"a", u"1"), entry(u"b", u"2"), entry(u"Comment", u"\uFEFFtext")}},
        {utf16_marked, {entry(u"k", u"v")}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        KWList list;
        kwfile_load(write_bytes("marked" + std::to_string(i++), c.bytes), list);
        EXPECT_EQ(dump(list), dump(c.expected));
        // Written and read again, the same.
        const fs::path out = dir_ / "again";
        kwfile_save(out, list);
        KWList again;
        kwfile_load(out, again);
        EXPECT_EQ(dump(again), dump(list));
    }
    // Text in memory is read alike.
    EXPECT_EQ(dump(parse(u"\uFEFF\x01\uFEFFk:v\n\uFEFFl:w")),
              dump({entry(u"k", u"v"), entry(u"l", u"w")}));
}

TEST_F(KeywordFile, SaveFailureKeepsOldFile) {
    fs::path missing = dir_ / "no_such_dir" / "f.txt";
    try {
        kwfile_save(missing, {entry(u"a", u"b")});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory [2]");
    }
    // A read-only folder: the temporary cannot be created and the target
    // stays as it was.
    fs::path sub = dir_ / "ro";
    fs::create_directory(sub);
    fs::path target = sub / "f.txt";
    kwfile_save(target, {entry(u"a", u"b")});
    const std::string old = read_bytes(target);
    ::chmod(target.c_str(), 0640);
    ::chmod(sub.c_str(), 0555);
    if (::access(sub.c_str(), W_OK) != 0) {  // root may write anyway
        EXPECT_THROW(kwfile_save(target, {entry(u"a", u"new")}), std::runtime_error);
        EXPECT_EQ(read_bytes(target), old);
    }
    ::chmod(sub.c_str(), 0755);
    // Replacing a file keeps its permissions.
    kwfile_save(target, {entry(u"a", u"c")});
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A save through a symbolic link replaces the link's target and keeps the
// link, also along a chain of links and for a target not there yet.
TEST_F(KeywordFile, SaveWritesThroughSymbolicLinks) {
    fs::path target = dir_ / "target.txt";
    kwfile_save(target, {entry(u"a", u"old")});
    fs::create_symlink("target.txt", dir_ / "link.txt");
    fs::create_symlink(dir_ / "link.txt", dir_ / "chain.txt");
    kwfile_save(dir_ / "chain.txt", {entry(u"a", u"new")});
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.txt"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    KWList list;
    kwfile_load(target, list);
    EXPECT_EQ(dump(list), dump({entry(u"a", u"new")}));

    fs::create_symlink("later.txt", dir_ / "dangling.txt");
    kwfile_save(dir_ / "dangling.txt", {entry(u"b", u"1")});
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "later.txt"));
    EXPECT_EQ(file_count(), 5u);  // no temporary left

    fs::create_symlink("loop.txt", dir_ / "loop.txt");
    try {
        kwfile_save(dir_ / "loop.txt", {entry(u"c", u"1")});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many levels of symbolic links [40]");
    }
}

// Names up to the file system's limit can be saved: the temporary's name
// stays within it.
TEST_F(KeywordFile, SavesNamesUpToTheLimit) {
    std::string greek;
    while (greek.size() + 2 <= 255) greek += "\xCE\x94";  // Δ, two bytes each
    for (const std::string& name :
         {std::string(241, 'a'), std::string(242, 'b'), std::string(255, 'c'), greek}) {
        const fs::path p = dir_ / name;
        kwfile_save(p, {entry(u"k", u"1")});
        kwfile_save(p, {entry(u"k", u"2")});
        KWList list;
        kwfile_load(p, list);
        EXPECT_EQ(dump(list), dump({entry(u"k", u"2")})) << name.size();
        fs::remove(p);
    }
    EXPECT_EQ(file_count(), 0u);
}

// A save that is killed leaves its temporary; the next save of the same
// file removes it, and leaves other files' temporaries and one still being
// written alone. The temporary had the target's mode from the start.
TEST_F(KeywordFile, KilledSaveLeavesNothingAfterTheNextSave) {
    const fs::path target = dir_ / "big.txt";
    kwfile_save(target, {entry(u"a", u"b")});
    ::chmod(target.c_str(), 0600);
    KWList big;
    for (int i = 0; i < 500; ++i)
        big.push_back(entry(u"k" + std::u16string(1, u'a' + i % 26), std::u16string(20000, u'x')));
    // A child saves it over and over and is killed while its temporary is
    // there; it may have renamed it just before, so until one is left, again.
    // A minute ends a runaway.
    const auto find_temp = [&] {
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().starts_with(".big.txt.")) return e.path();
        return fs::path();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    fs::path temp;
    while (temp.empty() && std::chrono::steady_clock::now() < until) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) kwfile_save(target, big);
        }
        while (find_temp().empty() && std::chrono::steady_clock::now() < until) ::usleep(500);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        temp = find_temp();
    }
    ASSERT_FALSE(temp.empty()) << "no temporary seen within a minute";
    struct stat st;
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Leftovers of this file and of another one, and one in use.
    write_bytes(".big.txt.0123abcd.tmp", "stale");
    write_bytes(".other.txt.0123abcd.tmp", "other");
    write_bytes(".big.txt.notatemp", "keep");
    const fs::path busy = write_bytes(".big.txt.fedcba98.tmp", "busy");
    const int busy_fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);
    kwfile_save(target, {entry(u"a", u"c")});
    ::close(busy_fd);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".big.txt.fedcba98.tmp", ".big.txt.notatemp",
                                              ".other.txt.0123abcd.tmp", "big.txt"}));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeywordFile, ReadsEncodings) {
    struct Case {
        std::string bytes;
        KWList expected;
    } cases[] = {
        {"\xEF\xBB\xBF"
         "k:\xCE\x93\r\nx: 1\r\n",
         {entry(u"k", u"\u0393"), entry(u"x", u"1")}},
        {std::string("\xFF\xFE"
                     "k\0:\0\x93\x03\r\0\n\0",
                     12),
         {entry(u"k", u"\u0393")}},
        {"k:\xC3\xA9t\xC3\xA9\n", {entry(u"k", u"\u00E9t\u00E9")}},      // UTF-8 without mark
        {"k:\xE9t\xE9 \x80\n", {entry(u"k", u"\u00E9t\u00E9 \u20AC")}},  // Windows-1252
        {"Comment:\r\na\r\r\nb\r\nEndComment:", {entry(u"Comment", u"a\r\nb")}},
        {"", {}},
        {"\xEF\xBB\xBF", {}},
        {"a:1\n\n", {entry(u"a", u"1")}},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path p = write_bytes("enc" + std::to_string(i++), c.bytes);
        KWList list;
        kwfile_load(p, list);
        EXPECT_EQ(dump(list), dump(c.expected)) << i;
    }
}

// A file the program wrote ends with CR LF; one cut short ends inside a
// line, in any encoding.
TEST_F(KeywordFile, EndsInsideALine) {
    const struct {
        std::string bytes;
        bool cut;
    } cases[] = {
        {"", false},
        {"\xEF\xBB\xBF", false},
        {"\xEF\xBB\xBF"
         "a:1\r\n",
         false},
        {"a:1\n", false},
        {"a:1\r", false},
        {"\xEF\xBB\xBF"
         "a:1\r\nb:0.0129",
         true},
        {"a:1\r\nb:1.2", true},
        {std::string("\xFF\xFE"
                     "a\0:\0001\0\r\0\n\0",
                     12),
         false},
        {std::string("\xFF\xFE"
                     "a\0:\0001\0",
                     8),
         true},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path p = write_bytes("end" + std::to_string(i++), c.bytes);
        EXPECT_EQ(text_file_ends_inside_line(p), c.cut) << i;
    }
    EXPECT_THROW(text_file_ends_inside_line(dir_ / "missing"), std::runtime_error);
    // A byte that does not decode in the middle is that fault, not a cut.
    const fs::path bad = write_bytes("bad",
                                     "\xEF\xBB\xBF"
                                     "a:1\r\nb:2\xFF"
                                     "3\r\nc:4\r\n");
    try {
        text_file_ends_inside_line(bad);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "The file holds bytes that are not valid text at line 2, character 4");
    }
}

// How the text of a file ends: a block left open, the last line when no
// line break follows it, and whether that line is a block's.
TEST_F(KeywordFile, HowTheTextEnds) {
    const struct {
        std::string bytes;
        std::u16string open_block;
        std::u16string last_line;
        bool in_block;
    } cases[] = {
        {"a:1\r\n", u"", u"", false},
        {"a:1", u"", u"a:1", false},
        {"Spectrum:\r\n1 2\r\nEndSpectrum:\r\n", u"", u"", false},
        {"Spectrum:\r\n1 2\r\nEndSpectrum:", u"", u"EndSpectrum:", false},
        {"Spectrum:\r\n1 2\r\n", u"Spectrum", u"", false},
        {"Spectrum:\r\n1 2", u"Spectrum", u"1 2", true},
        {"Comment:\r\nx\r\nEndComment:\r\nData:\r\n", u"Data", u"", false},
        {"Spectrum:1 2\r\n", u"", u"", false},
        {"Spectrum:1 2", u"", u"Spectrum:1 2", true},
        {"Spectrum:", u"Spectrum", u"Spectrum:", true},
        {"Spectrum:1 2\r\na:1", u"", u"a:1", false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a:1",
         u"", u"a:1", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        KWList list;
        KWTextEnd end;
        end.open_block = u"stale";
        kwfile_load(write_bytes("end" + std::to_string(i++), c.bytes), list, &end);
        EXPECT_EQ(end.open_block, c.open_block);
        EXPECT_EQ(end.last_line, c.last_line);
        EXPECT_EQ(end.last_line_in_block, c.in_block);
    }
    // A doubled byte-order mark hides no key.
    KWList list;
    kwfile_load(write_bytes("marks",
                            "\xEF\xBB\xBF\xEF\xBB\xBF"
                            "a:1\r\n"),
                list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, u"a");
}

// ASCII is widened sixteen bytes at a time: runs of every length around
// that width and past the widening buffer, between multi-byte characters,
// and a file that is no UTF-8 late on, read as Windows-1252 throughout.
TEST_F(KeywordFile, ReadsAsciiRunsOfEveryLength) {
    std::string bytes = "k:";
    std::u16string want;
    for (size_t len = 0; len < 40; ++len) {
        bytes += std::string(len, char('a' + len % 26)) + "\xC3\xA9";
        want += std::u16string(len, char16_t(u'a' + len % 26)) + u"\u00E9";
    }
    bytes += std::string(9000, '5') + "\xCE\x93";
    want += std::u16string(9000, u'5') + u"\u0393";
    KWList list;
    kwfile_load(write_bytes("runs", bytes + "\n"), list);
    EXPECT_EQ(dump(list), dump({entry(u"k", want)}));

    bytes.back() = '\xE9';  // no longer UTF-8
    list.clear();
    kwfile_load(write_bytes("cp1252", bytes + "\n"), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second.value.size(), bytes.size() - 2);
    EXPECT_EQ(list[0].second.value.back(), u'\u00E9');
}

TEST_F(KeywordFile, ReadErrors) {
    auto load_error = [](const fs::path& p, KWList& list) {
        try {
            kwfile_load(p, list);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    KWList list;
    EXPECT_EQ(load_error(dir_ / "missing.txt", list), "No such file or directory [2]");
    EXPECT_EQ(load_error(write_bytes("be", "\xFE\xFF\0k"), list),
              "The file starts with the byte-order mark of UTF-16 big-endian (FE FF), which "
              "cannot be read; save it as UTF-8 or UTF-16 little-endian");
    EXPECT_TRUE(list.empty());
    // A bad sequence after the mark: entries before it stay, then the error.
    EXPECT_EQ(load_error(write_bytes("bad",
                                     "\xEF\xBB\xBF"
                                     "a:1\r\nb:\xC3(\r\nc:3\r\n"),
                         list),
              "Invalid or incomplete multibyte or wide character [84]");
    EXPECT_EQ(dump(list), dump({entry(u"a", u"1"), entry(u"b", u"")}));
    list.clear();
    EXPECT_EQ(load_error(write_bytes("odd", std::string("\xFF\xFE"
                                                        "a\0:\0"
                                                        "1",
                                                        7)),
                         list),
              "Invalid or incomplete multibyte or wide character [84]");
    EXPECT_EQ(dump(list), dump({entry(u"a", u"")}));
    list.clear();
    // Nothing but a regular file is read: not a folder, not a device that
    // never ends, not a pipe that would wait for its writer.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {dir_, fifo, fs::path("/dev/zero")})
        EXPECT_EQ(load_error(p, list), "Not a regular file (a folder, a device or a pipe)") << p;
    EXPECT_TRUE(list.empty());
}

TEST_F(KeywordFile, LongLinesAreNotSplit) {
    std::u16string value(250000, u'7');
    fs::path p = dir_ / "long.txt";
    kwfile_save(p, {entry(u"k", value)});
    KWList list;
    kwfile_load(p, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second.value, value);
}

}  // namespace
}  // namespace ost
