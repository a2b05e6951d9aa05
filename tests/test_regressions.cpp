// Inputs found by fuzzing that once crashed, hung, wrapped a count or ate
// memory (tests/regressions/*/, each with its parameter file).  Every one
// must end in a failed conversion with a clear message, within seconds,
// within a memory limit, with a log of bounded size and no summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"

namespace {

std::vector<std::string> regression_cases() {
    std::vector<std::string> names;
    for (const auto& e : zt::fs::directory_iterator(ZOLK_REGRESSIONS_DIR))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, EndsInAClearFailure) {
    zt::TempDir dir;
    zt::fs::copy(std::string(ZOLK_REGRESSIONS_DIR) + "/" + GetParam(), dir.path(), zt::fs::copy_options::recursive);
    zt::fs::create_directories(dir / "out");
    zt::ProcessResult r = zt::run_converter(dir.str(), {"params.txt"}, {}, zt::memory_limit_mb(2048));
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 30);
    const std::string err = zt::read_file(dir / "err.0000");
    EXPECT_FALSE(err.empty());
    EXPECT_NE(r.stderr_text.find("the conversion failed"), std::string::npos) << r.stderr_text;
    EXPECT_LT(zt::fs::file_size(dir / "log.0000"), 1u << 20) << "the log grows with a count from the file";
    for (const auto& e : zt::fs::directory_iterator(dir / "out")) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".svi"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Regression, ::testing::ValuesIn(regression_cases()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
