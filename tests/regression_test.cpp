// Files that once crashed, leaked or misled the filter (found by fuzzing or
// the robustness sweeps), each made small with the writer.  Every one must
// now build cleanly with the status given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/filter_drive.h"
#include "tests/support/live_blocks.h"
#include "tools/writer/later_writer.h"
#include "tools/writer/psp_writer.h"

namespace {

struct RegressionCase {
    const char* name;
    pspw::Bytes (*make)();
    uint16_t status;
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.name; }

// A lone layer whose rectangle has no width: its bitmap has rows of no
// bytes, which the host was once handed as a picture 0 pixels wide.
pspw::Bytes LoneLayerWithoutWidth() {
    pspw::Document doc;
    doc.width = 6;
    doc.height = 5;
    pspw::Layer layer = pspw::MakeLayer({0, 0, 0, 5});
    layer.channels = pspw::RgbChannels(0, 5, {});
    doc.layers.push_back(layer);
    return pspw::WritePsp(doc);
}

// A layer inside a group, in the later framing, with stored blend ranges:
// merging the group once took the number of ranges in use for a failure.
pspw::Bytes GroupMemberWithBlendRanges() {
    pspl::LaterFile file = pspl::MakeLaterFile(2, 1, 6);
    pspl::LaterLayer background = pspl::MakeLaterLayer({0, 0, 2, 1});
    background.layer.channels = pspw::RgbChannels(2, 1, {1, 2, 3, 4, 5, 6});
    file.layers.push_back(background);
    pspl::LaterLayer group = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    group.groupMembers = 1;
    file.layers.push_back(group);
    pspl::LaterLayer member = pspl::MakeLaterLayer({0, 0, 2, 1});
    member.layer.channels = pspw::RgbChannels(2, 1, {7, 8, 9, 10, 11, 12});
    member.layer.blendRangeCount = 1;
    member.layer.blendRanges[1].layer = {20, 60, 180, 240};
    file.layers.push_back(member);
    return pspl::WriteLaterPsp(file);
}

const RegressionCase kCases[] = {
    {"lone_layer_without_width", &LoneLayerWithoutWidth, kVwStatusFailed},
    {"group_member_with_blend_ranges", &GroupMemberWithBlendRanges, kVwStatusOk},
};

class Regression : public testing::TestWithParam<RegressionCase> {};

TEST_P(Regression, BuildsCleanly) {
    const RegressionCase& c = GetParam();
    const size_t before = LiveBlocks();
    const DriveOutcome out = DriveFilter(c.make());
    EXPECT_EQ(out.sectionStatus, c.status);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(out.liveHostStreams, 0u);
    if (out.sectionStatus == kVwStatusOk) {
        EXPECT_TRUE(out.image.problem.empty()) << out.image.problem;
        EXPECT_EQ(out.image.rowsKept, out.image.header.height);
    } else {
        EXPECT_FALSE(out.image.haveHeader);
    }
}

INSTANTIATE_TEST_SUITE_P(Found, Regression, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RegressionCase>& info) { return std::string(info.param.name); });

}  // namespace
