// The bounded reader: a file and the same bytes in memory read alike,
// across its windows' edges, and each bound refuses with its name.
#include <gtest/gtest.h>

#include <string>

#include "bytes/reader.h"
#include "temp_dir.h"

namespace {

// 40 KiB of a counting pattern: fields across the 16 KiB windows' edges.
std::string pattern() {
    std::string b(40 * 1024, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = char(i * 7 + i / 251);
    return b;
}

TEST(BytesReader, AFileReadsAsItsBytesInMemoryAcrossWindows) {
    temp_dir dir;
    const std::string bytes = pattern();
    write_file(dir.file("f"), bytes);
    bytes::reader file(dir.file("f"));
    bytes::reader memory(bytes::in_memory, bytes);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file.size(), bytes.size());
    // Fields that start in one window and end in the next, and far apart,
    // in an order that makes the windows change hands.
    for (const std::uint64_t at : {0ull, 16381ull, 32765ull, 5ull, 40952ull, 16384ull, 100ull}) {
        for (const int size : {1, 2, 4, 8}) {
            file.big_endian = memory.big_endian = size == 4;
            EXPECT_EQ(file.get(at, size), memory.get(at, size)) << at << " " << size;
        }
    }
    EXPECT_TRUE(file.ok() && memory.ok());
    EXPECT_EQ(file.get(bytes.size() - 2, 4), 0u);
    EXPECT_FALSE(file.ok());
    EXPECT_NE(file.error().find("past the file's end"), std::string::npos) << file.error();
}

TEST(BytesReader, NamesAreBoundedAndTheBoundNamed) {
    struct row {
        const char* what;
        std::string file;
        std::uint64_t at;
        const char* name;  // what is read, when it is read
        const char* error; // part of the error otherwise
    };
    const std::string long_name(bytes::max_name - 1, 'n');
    const row rows[] = {
        {"a name to its NUL", std::string("xxplg_init\0rest", 15), 2, "plg_init", nullptr},
        {"the longest name", long_name + '\0', 0, long_name.c_str(), nullptr},
        {"one byte longer", long_name + "n" + '\0', 0, nullptr, "is longer than 4,096 bytes"},
        {"no NUL before the end", "abc", 0, nullptr, "runs to the file's end without its NUL"},
        {"past the end", "abc", 9, nullptr, "runs to the file's end"},
        // Across a window's edge, in a file.
        {"across a window", std::string(16380, 'x') + "name" + '\0', 16380, "name", nullptr},
    };
    temp_dir dir;
    for (const row& r : rows) {
        write_file(dir.file("f"), r.file);
        bytes::reader file(dir.file("f"));
        bytes::reader memory(bytes::in_memory, r.file);
        for (bytes::reader* b : {&file, &memory}) {
            const std::string got = b->name(r.at, "a name");
            if (r.name != nullptr) {
                EXPECT_EQ(got, r.name) << r.what;
                EXPECT_TRUE(b->ok()) << r.what << ": " << b->error();
            } else {
                EXPECT_EQ(got, "") << r.what;
                EXPECT_NE(b->error().find(r.error), std::string::npos) << r.what << ": " << b->error();
            }
        }
    }
}

TEST(BytesReader, NamesReadOverAndOverStopAtTheTotal) {
    // One 4 KiB name read again and again, as a table of names all pointing
    // at one run would have it read.
    const std::string file = std::string(bytes::max_name - 1, 'a') + '\0';
    bytes::reader r(bytes::in_memory, file);
    std::uint64_t reads = 0;
    while (r.ok() && reads < 10 * bytes::max_name_total / bytes::max_name) {
        r.name(0, "a name");
        ++reads;
    }
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(reads, bytes::max_name_total / bytes::max_name + 1);
    EXPECT_NE(r.error().find("names of more than 16,777,216 bytes in all"), std::string::npos)
        << r.error();
}

TEST(BytesReader, AFileThatCannotBeReadSaysSo) {
    temp_dir dir;
    bytes::reader missing(dir.file("none"));
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("cannot read"), std::string::npos);
    bytes::reader folder(dir.path());
    EXPECT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();
    EXPECT_EQ(folder.get(0, 1), 0u);
}

} // namespace

// ELF's magic is read byte by byte: a reader already set to big-endian
// still finds it, and a file too short for the header asked for is none.
TEST(BytesReader, StartsElfByItsMagicAndTheHeaderAskedFor) {
    const std::string elf = std::string("\x7f" "ELF", 4) + std::string(60, '\0');
    const struct {
        const char* name;
        std::string file;
        std::uint64_t header;
        bool big_endian, elf;
    } cases[] = {
        {"little-endian reader", elf, 64, false, true},
        {"big-endian reader", elf, 64, true, true},
        {"shorter than the header", elf.substr(0, 52), 64, false, false},
        {"another magic", "\x7f" "ELG" + elf.substr(4), 64, false, false},
        {"empty", "", 4, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes::reader r(bytes::in_memory, c.file);
        r.big_endian = c.big_endian;
        EXPECT_EQ(bytes::starts_elf(r, c.header), c.elf);
    }
}
