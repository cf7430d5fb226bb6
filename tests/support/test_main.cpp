// Test entry point: runs the suite and fails the run when any test leaves a
// global memory block alive (ctest runs each test in a process of its own, so
// the failure lands on the test that leaked).
#include <gtest/gtest.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tests/support/live_blocks.h"

namespace {

class LiveBlockListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { before_ = LiveBlocks(); }
    void OnTestEnd(const testing::TestInfo& info) override {
        size_t after = LiveBlocks();
        if (after != before_) {
            std::fprintf(stderr, "%s.%s left %zu global memory block(s) alive (%zu before, %zu after)\n",
                         info.test_suite_name(), info.name(), after - before_, before_, after);
            leaked_ = true;
        }
    }
    bool leaked() const { return leaked_; }

private:
    size_t before_ = 0;
    bool leaked_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#if defined(_WIN32)
    // GoogleTest's thread-local values on Windows (SCOPED_TRACE uses them)
    // start a watcher thread the first time a thread uses one.  Under wine a
    // process that ends while that thread is still starting now and then dies
    // after every test has passed, so the thread is started here, well before
    // any test can end the process.
    { SCOPED_TRACE("start"); }
    Sleep(50);
#endif
    auto* listener = new LiveBlockListener;
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    int rc = RUN_ALL_TESTS();
    if (listener->leaked()) rc = 1;
    return rc;
}
