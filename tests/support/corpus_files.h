// Finds the real sample files by walking their folder, so that tests depend
// on what the folder holds rather than on the names the files came with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A test that needs the corpus and did not find it: under CI (the
// environment variable CI set) that is a failure, since the run would
// otherwise pass without having looked at a single real file; elsewhere the
// test is skipped, saying where it looked.
#define SKIP_OR_FAIL_WITHOUT_CORPUS(found, where)                                        \
    do {                                                                                 \
        if (!(found)) {                                                                  \
            if (std::getenv("CI") != nullptr) FAIL() << "CI is set and there is no corpus at " << (where); \
            GTEST_SKIP() << "no corpus at " << (where);                                  \
        }                                                                                \
    } while (0)

// The files in `folder` whose names end with `suffix`, sorted by name; none
// when the folder is absent.
inline std::vector<std::string> CorpusFiles(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The version 3 files hold one picture in three compressions, with one
// expected picture beside them; empty when they are not all there.
struct VersionThreeCorpus {
    std::vector<std::string> files;
    std::string expectedPicture;
};

inline VersionThreeCorpus FindVersionThreeCorpus(const std::string& corpusDir) {
    VersionThreeCorpus corpus;
    std::vector<std::string> pictures = CorpusFiles(corpusDir + "/v3/expected", ".ppm");
    std::vector<std::string> files = CorpusFiles(corpusDir + "/v3", ".psp");
    if (pictures.size() == 1 && files.size() >= 3) {
        corpus.files = files;
        corpus.expectedPicture = pictures.front();
    }
    return corpus;
}
