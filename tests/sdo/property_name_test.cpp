// The name lookup: a plain substring search for the id's digits over the
// whole catalogue, skipping exactly one character after them.
#include <gtest/gtest.h>

#include <string>

#include "common/failing_new.h"
#include "qlx_sdo.h"
#include "sdo/sdo_sets.h"

namespace {

using qlx::test::CatalogueScope;

struct LookupCase {
    const char *catalogue;
    uint32_t id;
    const char *name;
};

TEST(FindPropertyName, FollowsTheSearchRules) {
    const LookupCase cases[] = {
        {"4120\nFoo\n12\nBar\n", 4120, "Foo"},
        // "12" is found first inside "4120"; the "0" after it is skipped.
        {"4120\nFoo\n12\nBar\n", 12, ""},
        {"4120\nFoo\n12\nBar\n", 7, "Unknown7"},
        {"4120\nFoo\n12\nBar\n", 4294967295u, "Unknown4294967295"},
        {"1\nA\n55\n", 55, ""},                    // last token: only its "\n" follows
        {"1\nA\n55", 55, ""},                      // the digits end the catalogue
        {"100=Alpha\n200\nBeta\n", 100, "Alpha"},  // one token, any separator
        {"100=Alpha\n200\nBeta\n", 200, "Beta"},
        {"9\nZed", 9, "Zed"},  // a name without a line end
        {"Mode3x\n", 3, ""},   // inside a name: what follows the skip
        {"Mode31x\n", 3, "x"},
        {"0\n\nname\n", 0, ""},  // an empty line after the id
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " in \"" << c.catalogue << "\"");
        CatalogueScope catalogue(c.catalogue);
        std::string name = "stale";
        const char *found = findPropertyName(c.id, &name);
        ASSERT_EQ(found, name.c_str());
        EXPECT_EQ(name, c.name);
    }
}

// Without memory for the name's text the name is empty, never the stale
// text it had: a name found in the catalogue and an unknown one alike
// (both longer than a string holds without a block of its own).
TEST(FindPropertyName, WithoutMemoryTheNameIsEmptyNotStale) {
    const LookupCase cases[] = {
        {"1\nAPropertyNameLongerThanShort\n", 1, ""},
        {"1\nA\n", 4294967295u, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " in \"" << c.catalogue << "\"");
        CatalogueScope catalogue(c.catalogue);
        std::string name = "stale";  // no block yet: the new text needs one
        const char *found;
        {
            qlx::test::NoMemory no_memory;
            found = findPropertyName(c.id, &name);
        }
        ASSERT_EQ(found, name.c_str());
        EXPECT_EQ(name, c.name);
    }
}

TEST(FindPropertyName, EmptyCatalogueGivesNullAndLeavesTheHandle) {
    CatalogueScope catalogue("");
    std::string name = "kept";
    EXPECT_EQ(findPropertyName(4120, &name), nullptr);
    EXPECT_EQ(name, "kept");
}

TEST(FindPropertyName, NullHandleGivesNull) {
    CatalogueScope catalogue("1\nA\n");
    EXPECT_EQ(findPropertyName(1, nullptr), nullptr);
}

}  // namespace
