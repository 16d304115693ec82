#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/services/states.h"
#include "tests/playback/player_fixture.h"

// Scene blocks that name something other than a particle-movement file: the player must come
// out without frames and without a message, as for a file that is gone, and never bring the
// host down.
namespace veltra::testing_support {
namespace {

struct NamedPath {
    const char* name;
    std::string (*path)(const PlayerTest&);
};
void PrintTo(const NamedPath& c, std::ostream* os) { *os << c.name; }

class PlayerStoredPath : public PlayerTest, public ::testing::WithParamInterface<NamedPath> {};

TEST_P(PlayerStoredPath, LoadsWithoutDataAndWithoutMessage) {
    host::MemorySaveState out(LWIO_BINARY);
    const std::string path = GetParam().path(*this);
    out.writeStr(path.c_str());
    const std::int32_t offsetAndShow[2] = {0, 0};
    out.writeI4(offsetAndShow, 2);

    PlayerInstance* loaded = addPlayer("loaded");
    host::MemoryLoadState in(out);
    loadPlayerScene(*loaded, in.state());
    EXPECT_EQ(loaded->frames, nullptr);
    EXPECT_EQ(loaded->entry->frames, nullptr);
    EXPECT_TRUE(errors().empty());
    EXPECT_STREQ(describePlayer(*loaded), "Veltra Player. NO Data.");
}

// A folder opens as a stream on this system but fails at the first read; "." was the fuzzer's
// block. A device never ends.
INSTANTIATE_TEST_SUITE_P(NotAFile, PlayerStoredPath,
                         ::testing::Values(NamedPath{"CurrentFolder", [](const PlayerTest&) { return std::string("."); }},
                                           NamedPath{"TempFolder", [](const PlayerTest&) {
                                                         return std::filesystem::temp_directory_path().string();
                                                     }},
                                           NamedPath{"Device", [](const PlayerTest&) { return std::string("/dev/zero"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::testing_support
