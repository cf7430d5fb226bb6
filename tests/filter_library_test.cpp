// The filter as a host meets it: a shared library whose exports are exactly
// the documented names, aliases sharing one body, reached through VwGetRtns.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/filter_loader.h"

namespace {

// Each group of names is one body.
const std::vector<std::vector<std::string>> kExportBodies = {
    {"VwDoSpecial", "VwGetSectionData", "VwSetSectionData", "VwStreamReadRecord", "VwStreamSeek", "VwStreamTell"},
    {"VwAllocProc"}, {"VwFreeProc"},  {"VwGetData"},     {"VwGetInfo"},       {"VwGetRtns"},
    {"VwLocalDown"}, {"VwLocalUp"},   {"VwSetData"},     {"VwSetSoRtn"},      {"VwSetUser"},
    {"VwStreamClose"}, {"VwStreamOpen"}, {"VwStreamRead"}, {"VwStreamSection"},
};

// Loads the library anew for each test and keeps it loaded until TearDown, since the symbols and
// table entries the tests compare point into it. TearDown also runs when loading failed.
struct LoadedFilter : testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadFilterLibrary(PSP_FILTER_PATH, &lib, &error)) << error;
    }
    void TearDown() override { UnloadFilterLibrary(&lib); }
    FilterLibrary lib;
};

}  // namespace

TEST_F(LoadedFilter, AliasesShareOneBodyAndTheTableUsesTheExports) {
    std::set<void*> bodies;
    for (const auto& names : kExportBodies) {
        void* body = FilterSymbol(lib, names[0].c_str());
        ASSERT_NE(body, nullptr) << names[0];
        for (const std::string& name : names) EXPECT_EQ(FilterSymbol(lib, name.c_str()), body) << name;
        // One address goes in per group. Two groups sharing a body would collapse into one
        // element, so the size check below proves that the groups are distinct, as the inner loop
        // proves that the names within a group agree.
        bodies.insert(body);
    }
    EXPECT_EQ(bodies.size(), kExportBodies.size());

    // Seek, tell and entries 17 and 18 all lead to the one shared body, whichever of its names is
    // looked up. Entry 18 is filled in only for host versions from 19 on, so this also relies on
    // the version the loader passes.
    const std::map<int, const char*> entries = {
        {kVwEntryStreamOpen, "VwStreamOpen"}, {kVwEntryStreamSection, "VwStreamSection"},
        {kVwEntryStreamRead, "VwStreamRead"}, {kVwEntryStreamSeek, "VwStreamSeek"},
        {kVwEntryStreamTell, "VwStreamTell"}, {kVwEntryGetInfo, "VwGetInfo"},
        {kVwEntryGetData, "VwGetData"},       {kVwEntrySetData, "VwSetData"},
        {kVwEntryLocalUp, "VwLocalUp"},       {kVwEntryLocalDown, "VwLocalDown"},
        {kVwEntryAllocProc, "VwAllocProc"},   {kVwEntryFreeProc, "VwFreeProc"},
        {kVwEntrySetUser, "VwSetUser"},       {kVwEntrySetSoRtn, "VwSetSoRtn"},
        {kVwEntryStreamClose, "VwStreamClose"}, {17, "VwDoSpecial"}, {18, "VwDoSpecial"},
    };
    for (const auto& [entry, name] : entries) {
        EXPECT_EQ(reinterpret_cast<void*>(lib.table[entry]), FilterSymbol(lib, name)) << "entry " << entry;
    }
}

#if defined(__linux__)
// The dynamic symbol table holds the documented names and nothing else.
TEST(FilterExports, LibraryExportsExactlyTheDocumentedNames) {
    // Lists only the dynamic symbols that the library itself defines, so functions it imports
    // don't count. The quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + PSP_FILTER_PATH + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> addressOf;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[128], type[8], name[256];
        // Each width is one less than its buffer, to leave room for the terminator. Lines without
        // all three fields are passed over.
        if (std::sscanf(line, "%127s %7s %255s", address, type, name) == 3) addressOf[name] = address;
    }
    const int rc = pclose(pipe);
    // Skips only when nm both failed and listed nothing. An empty list from a successful run goes
    // on to the checks below.
    if (addressOf.empty() && rc != 0) GTEST_SKIP() << "nm is not available";

    std::set<std::string> expected;
    std::set<std::string> addresses;
    for (const auto& names : kExportBodies) {
        for (const std::string& name : names) {
            expected.insert(name);
            EXPECT_EQ(addressOf[name], addressOf[names[0]]) << name;
        }
    }
    std::set<std::string> exported;
    for (const auto& [name, address] : addressOf) {
        exported.insert(name);
        addresses.insert(address);
    }
    EXPECT_EQ(exported, expected);
    // Six names share one body and fourteen have their own: 6 + 14 = 20 names, and 1 + 14 = 15
    // addresses.
    EXPECT_EQ(exported.size(), 20u);
    EXPECT_EQ(addresses.size(), 15u);
}
#endif
