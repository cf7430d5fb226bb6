// psp2png as installed: a staged install (DESTDIR) of the build gives a
// program that finds the installed filter by itself and converts the sample,
// a manual page that man renders without a warning, and the uninstall
// target's script takes it all away again.
#include "tests/support/psp2png_run.h"

#if defined(PSP2PNG_PATH) && !defined(_WIN32) && defined(PSP2PNG_INSTALLED_PROGRAM)

using namespace psp2png_run;

namespace {

struct Psp2PngInstalled : Psp2PngTest {};

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST_F(Psp2PngInstalled, StagedTreeConvertsTheSampleAndShowsTheManual) {
    const fs::path stage = dir / "stage";
    RunResult run = RunShell("env DESTDIR=" + Quote(stage.string()) + " " + Quote(PSP_CMAKE_COMMAND) + " --install " +
                             Quote(PSP_BINARY_DIR));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path program = stage.string() + PSP2PNG_INSTALLED_PROGRAM;
    const fs::path manual = stage.string() + PSP2PNG_INSTALLED_MANUAL;
    ASSERT_TRUE(fs::exists(program)) << program;
    ASSERT_TRUE(fs::exists(manual)) << manual;

    // The installed program, away from the build folder, with no hint where
    // the filter is.
    const fs::path sample = fs::path(PSP_SOURCE_DIR) / "samples" / "sample.psp";
    run = RunShell("env -u PSPFILTER_LIBRARY " + Quote(program.string()) + " " + Quote(sample.string()) +
                   " installed.png && " + Quote(PSP2PNG_PATH) + " " + Quote(sample.string()) + " built.png");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes installed = ReadFile(dir / "installed.png");
    EXPECT_TRUE(imgfiles::ParsePng(installed).valid);
    EXPECT_EQ(installed, ReadFile(dir / "built.png"));
    run = RunShell("env -u PSPFILTER_LIBRARY " + Quote(program.string()) + " --version");
    EXPECT_NE(run.out.find("filter " + stage.string()), std::string::npos) << run.out;

    if (HaveProgram("man")) {
        run = RunShell("MANWIDTH=80 man --warnings -l " + Quote(manual.string()));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("psp2png - convert Paint Shop Pro images"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("EXIT STATUS"), std::string::npos);
    } else if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << "man is not installed (scripts/setup.sh installs man-db)";
    }

    // What the uninstall target runs, on a copy of the manifest: other tests
    // install the same build at the same time, and rewrite the manifest as
    // they finish (with the same list).
    const fs::path manifest = dir / "install_manifest.txt";
    for (int attempt = 0; attempt < 20; ++attempt) {
        fs::copy_file(fs::path(PSP_BINARY_DIR) / "install_manifest.txt", manifest, fs::copy_options::overwrite_existing);
        const Bytes listed = ReadFile(manifest);
        if (std::string(listed.begin(), listed.end()).find(PSP2PNG_INSTALLED_MANUAL) != std::string::npos) break;
        usleep(100000);
    }
    run = RunShell("env DESTDIR=" + Quote(stage.string()) + " " + Quote(PSP_CMAKE_COMMAND) + " -DMANIFEST=" +
                   Quote(manifest.string()) + " -P " + Quote(std::string(PSP_SOURCE_DIR) + "/cmake/uninstall.cmake"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(manual));
}

#endif
