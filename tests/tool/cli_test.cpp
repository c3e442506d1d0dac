// The command line: what each argument list parses to, and which are refused.
#include "cli.h"

#include <gtest/gtest.h>

namespace pelorin::tool {
namespace {

// Puts the program name in front, since argument lists start with it and the cases list only what
// follows: {"fly"} is parsed as {"pelorin", "fly"}. The vector is taken by value, so the insert
// leaves the caller's case untouched.
TParsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "pelorin");
    return ParseCommandLine(int(args.size()), args.data());
}

// `what` becomes the test name as it stands, so it must be unique in the table and hold only
// letters, digits and underscores.
struct TRefusedCase {
    const char* what;
    std::vector<const char*> args;
};

class RefusedTest : public testing::TestWithParam<TRefusedCase> {};

// A refusal has three marks: no parsed line, exit code 2 and a message that is not empty. The
// wording of the message is left open.
TEST_P(RefusedTest, IsAUsageError) {
    const TParsed p = Parse(GetParam().args);
    EXPECT_FALSE(p.line.has_value());
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_FALSE(p.error.empty());
}

// The empty list leaves just the program name. The last case uses an option that `watch` accepts,
// so options are checked per command.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedTest,
    testing::Values(TRefusedCase{"nothing", {}}, TRefusedCase{"unknown_command", {"fly"}},
                    TRefusedCase{"explore_without_device", {"explore"}},
                    TRefusedCase{"read_without_servchar", {"read", "Heart"}},
                    TRefusedCase{"write_without_bytes", {"write", "Heart", "0x0100"}},
                    TRefusedCase{"timeout_not_a_number", {"scan", "--timeout", "soon"}},
                    TRefusedCase{"negative_timeout", {"scan", "--timeout", "-1"}},
                    TRefusedCase{"zero_count", {"watch", "Heart", "0x0100", "--count", "0"}},
                    TRefusedCase{"unknown_fault", {"scan", "--sim-fault", "gremlins"}},
                    TRefusedCase{"option_of_another_command", {"scan", "--count", "3"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A timeout of 0 is valid here, while -1 is refused above. The filter stays one string, comma
// included.
TEST(CommandLine, ScanOptions) {
    const TParsed p = Parse({"scan", "--filter", "A,B", "--timeout", "0", "--background", "--json"});
    ASSERT_TRUE(p.line);
    EXPECT_EQ(p.line->command, "scan");
    EXPECT_EQ(p.line->filter, "A,B");
    EXPECT_EQ(p.line->timeout_ms, 0u);
    EXPECT_TRUE(p.line->background);
    EXPECT_TRUE(p.line->json);
}

// The hex words end at the first option and stay separate strings. A repeated --sim-fault appends,
// in order, instead of replacing the earlier one.
TEST(CommandLine, WriteTakesEveryHexWordAndRepeatedFaults) {
    const TParsed p = Parse({"write", "Echo", "0x0100", "48", "69", "--sim-fault", "write-fails",
                             "--sim-fault", "no-adapter", "--library", "/x/lib.so"});
    ASSERT_TRUE(p.line);
    EXPECT_EQ(p.line->device, "Echo");
    EXPECT_EQ(p.line->serv_char, "0x0100");
    EXPECT_EQ(p.line->hex, (std::vector<std::string>{"48", "69"}));
    EXPECT_EQ(p.line->sim_faults, (std::vector<std::string>{"write-fails", "no-adapter"}));
    EXPECT_EQ(p.line->library, "/x/lib.so");
}

TEST(CommandLine, WatchLimits) {
    const TParsed p = Parse({"watch", "Heart", "0x0100", "--count", "5", "--seconds", "1.5"});
    ASSERT_TRUE(p.line);
    EXPECT_EQ(p.line->count, 5u);
    EXPECT_DOUBLE_EQ(*p.line->seconds, 1.5);
    // Limits that were not given stay empty, so they can be told apart from any number.
    const TParsed none = Parse({"watch", "Heart", "0x0100"});
    ASSERT_TRUE(none.line);
    EXPECT_FALSE(none.line->count.has_value());
    EXPECT_FALSE(none.line->seconds.has_value());
}

// --json stands after the bad option, so the flag must be found even though parsing fails before
// or around it.
TEST(CommandLine, JsonWantedIsSeenInAnArgumentListThatFails) {
    EXPECT_TRUE(Parse({"scan", "--bogus", "--json"}).json_wanted);
    EXPECT_FALSE(Parse({"scan", "--bogus"}).json_wanted);
}

}  // namespace
}  // namespace pelorin::tool
