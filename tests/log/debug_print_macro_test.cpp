// QLX_DEBUG_PRINT2: the same lines as DebugPrint2 wherever the level passes,
// and no argument evaluated where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/log_fixture.h"
#include "qlx_log.h"

namespace {

using qlx::test::LogTest;

// Counts its evaluations and hands back its number.
int Counted(int &evaluations, int value) {
    ++evaluations;
    return value;
}

struct Case {
    uint32_t module, level;
};

// Levels 3 everywhere but module 2 (0) and module 5 (255), with module
// types beyond the level array and levels far above any entry.
const Case kCases[] = {
    {0, 0},  {0, 3},  {0, 4},  {2, 0},          {2, 1},          {5, 255}, {5, 256},        {12, 3},
    {12, 4}, {13, 0}, {13, 1}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 3}, {1, 2},   {9, 0xFFFFFFFF},
};

void SetLevels() {
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    levels[2] = 0;
    levels[5] = 255;
    SetDebugMask(levels);
}

// Every case through DebugPrint2 and through the macro writes the same log;
// a filtered case evaluates neither the format nor its values, and each
// written one evaluates them once.
TEST_F(LogTest, MacroWritesWhatDebugPrint2WritesAndSkipsFilteredArguments) {
    SetLevels();
    for (size_t i = 0; i < std::size(kCases); ++i)
        DebugPrint2(kCases[i].module, kCases[i].level, "case %zu", i);
    const std::vector<std::string> direct = log_.Messages();
    DebugToggle();  // reopened with "w": empty again
    DebugToggle();

    for (size_t i = 0; i < std::size(kCases); ++i) {
        int format_evaluations = 0;
        int value_evaluations = 0;
        const bool written = direct.end() != std::find(direct.begin(), direct.end(),
                                                       std::string(GetModuleName(kCases[i].module)) +
                                                           ": case " + std::to_string(i));
        QLX_DEBUG_PRINT2(kCases[i].module, kCases[i].level, (++format_evaluations, "case %d"),
                         Counted(value_evaluations, static_cast<int>(i)));
        EXPECT_EQ(format_evaluations, written ? 1 : 0) << i;
        EXPECT_EQ(value_evaluations, written ? 1 : 0) << i;
    }
    EXPECT_EQ(log_.Messages(), direct);
    EXPECT_FALSE(direct.empty());
}

// The module type and the level are evaluated exactly once, written or not.
TEST_F(LogTest, MacroEvaluatesModuleAndLevelOnce) {
    SetLevels();
    for (uint32_t level : {0u, 4u}) {
        int module_evaluations = 0;
        int level_evaluations = 0;
        QLX_DEBUG_PRINT2(Counted(module_evaluations, 0), Counted(level_evaluations, static_cast<int>(level)),
                         "level %u", level);
        EXPECT_EQ(module_evaluations, 1) << level;
        EXPECT_EQ(level_evaluations, 1) << level;
    }
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{"QUEUE: level 0"});
}

// With the log off or no level array nothing passes, and nothing after the
// level is evaluated.
TEST_F(LogTest, MacroFiltersEverythingWhileTheLogIsOffOrHasNoLevels) {
    int evaluations = 0;
    DebugMask *saved = mask;
    mask = nullptr;
    QLX_DEBUG_PRINT2(0, 0, "no levels %d", Counted(evaluations, 1));
    mask = saved;
    DebugToggle();  // off
    QLX_DEBUG_PRINT2(0, 0, "log off %d", Counted(evaluations, 2));
    EXPECT_EQ(GetDebugState(), 0);
    DebugToggle();  // on again, empty
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(log_.Messages().empty());
}

// One statement: it binds to an if without braces and leaves the else alone.
TEST_F(LogTest, MacroIsOneStatement) {
    bool other = false;
    if (other)
        QLX_DEBUG_PRINT2(0, 0, "not reached");
    else
        QLX_DEBUG_PRINT2(0, 0, "else branch");
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{"QUEUE: else branch"});
}

}  // namespace
