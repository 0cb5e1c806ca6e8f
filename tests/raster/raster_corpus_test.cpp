// Replays the committed fuzz corpus through the fuzz target's check, so that
// builds without libFuzzer still run its decoder and comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_paths.h"

std::string raster_fuzz_check(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RasterCorpus, EveryInputAgreesWithTheModel) {
    const std::filesystem::path dir = RASTER_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        EXPECT_EQ(raster_fuzz_check(data.data(), data.size()), "") << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

// Inputs cut short read as zeros; none of them may trip the decoder.
TEST(RasterCorpus, TruncatedInputs) {
    std::vector<std::uint8_t> data;
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(raster_fuzz_check(data.data(), data.size()), "") << n << " bytes";
        data.push_back(static_cast<std::uint8_t>(n * 97 + 200));
    }
}

} // namespace
