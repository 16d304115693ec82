#include <gtest/gtest.h>

#include "module/host_services.h"
#include "playback/pfx_export.h"
#include "records/object_instance.h"
#include "tests/playback/file_fixture.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing_support::f4At;
using testing_support::i4At;
using testing_support::PlaybackFileTest;
using testing_support::ScriptedDialog;

// Two normals that tell particles apart. As paths are followed by normal, a particle with one can
// never continue a path begun with the other.
const Vector3 up(0.0, 1.0, 0.0);
const Vector3 side(1.0, 0.0, 0.0);

// Sets just the four fields the tests depend on. The id keeps its default, so no test can pass by
// way of ids.
Particle particle(std::int32_t age, std::int32_t lifeSpan, const Vector3& normal, const Vector3& position) {
    Particle p;
    p.age = age;
    p.lifeSpan = lifeSpan;
    p.normal = normal;
    p.position = position;
    return p;
}

// A decoded .pfx file. A path record is followed by its points only when its first and last
// frames differ; the frames of a path are consecutive, so it then has frameSpan points.
struct PfxFile {
    // One path record: three integers and three floats, 24 bytes, and then 12 bytes for each point
    // if there are any.
    struct Path {
        std::int32_t firstFrame = 0;
        std::int32_t lastFrame = 0;
        std::int32_t frameSpan = 0;
        float constants[3] = {};
        std::vector<Vector3> points;
    };
    std::int32_t format = 0;
    std::int32_t pathCount = 0;
    std::int32_t segmentTotal = 0;
    std::vector<Path> paths;
    std::size_t bytesLeft = 0;  // after the last path record

    explicit PfxFile(const std::vector<std::uint8_t>& b) {
        std::size_t at = 0;
        // Each call moves the shared offset on by four bytes, so the calls must come in the order
        // of the file.
        auto i4 = [&] { const std::int32_t v = i4At(b, at); at += 4; return v; };
        auto f4 = [&] { const float v = f4At(b, at); at += 4; return v; };
        format = i4();
        pathCount = i4();
        segmentTotal = i4();
        for (std::int32_t i = 0; i < pathCount; ++i) {
            Path p;
            p.firstFrame = i4();
            p.lastFrame = i4();
            p.frameSpan = i4();
            for (float& c : p.constants) c = f4();
            // The frames decide, not the span: a path of a single frame has a span of 1 and yet no
            // points behind its record. Reading by the span would take the next record for a
            // point.
            if (p.firstFrame != p.lastFrame) {
                for (std::int32_t k = 0; k < p.frameSpan; ++k) {
                    // The coordinates are read into variables first because C++ does not fix the
                    // order in which function arguments are evaluated. Inside the emplace_back
                    // call, x, y and z could be swapped.
                    const float x = f4();
                    const float y = f4();
                    const float z = f4();
                    p.points.emplace_back(x, y, z);
                }
            }
            paths.push_back(p);
        }
        // Zero proves that the file holds nothing beyond the announced paths.
        bytesLeft = b.size() - at;
    }
};

class PfxExportTest : public PlaybackFileTest {
protected:
    void SetUp() override {
        PlaybackFileTest::SetUp();
        emitter.itemId = emitterItem();
    }

    // The chain frames first, first + 1, ... holding the emitter's particles as given (the
    // head with its dummy block first); an empty list is a block whose particles all died.
    void computed(std::int32_t first, const std::vector<std::vector<Particle>>& frames) {
        auto head = std::make_unique<FrameNode>(first);
        // This block belongs to no item, so the exporter has to look for the emitter's block by
        // its id and cannot take the first one in the head.
        head->appendBlock(nullptr, 0);
        FrameNode* node = head.get();
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // The head already stands for the first list, and new nodes are linked from the second
            // on. Frame numbers therefore have no gaps, which PfxFile relies on for its point
            // counts.
            if (f > 0) {
                node->next = std::make_unique<FrameNode>(first + static_cast<std::int32_t>(f));
                node = node->next.get();
            }
            ParticleBlock* block = node->appendBlock(emitterItem(), static_cast<std::int32_t>(frames[f].size()));
            for (std::size_t k = 0; k < frames[f].size(); ++k) block->particles[k] = frames[f][k];
        }
        simulationStore.frameChain = std::move(head);
    }

    PfxFile exported() {
        const std::string path = file("paths.pfx");
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
        EXPECT_TRUE(exportPfxTo(emitterItem(), path.c_str()));
        return PfxFile(bytesOf(path));
    }

    ObjectInstance emitter;
};

// Frame f of a particle born in frame 5 with life span 5 (alive in frames 5..9).
Vector3 bornAt5(std::int32_t f) { return Vector3(f + 0.5, 2.0 * f, -0.25 * f); }

// Frames 0..10: an older particle, born in the head frame, at index 0 in every frame, and the
// particle born in frame 5 beside it in frames 5..9.
std::vector<std::vector<Particle>> olderAndBornAt5() {
    // The two particles differ in life span, 100 against 5, and in normal, so they cannot be
    // confused. The younger one has age 0 in frame 5 and age 4 in frame 9, its last.
    std::vector<std::vector<Particle>> frames;
    for (std::int32_t f = 0; f <= 10; ++f) {
        std::vector<Particle> alive{particle(f, 100, up, Vector3(0.0, f, 0.0))};
        if (f >= 5 && f <= 9) alive.push_back(particle(f - 5, 5, side, bornAt5(f)));
        frames.push_back(alive);
    }
    return frames;
}

TEST_F(PfxExportTest, AParticleBornInFrame5ThatLivesToFrame9GivesAPathOfFivePoints) {
    // An older particle, born in the head frame, lives through every frame at index 0: the
    // head's births start no path.
    computed(0, olderAndBornAt5());

    const PfxFile pfx = exported();
    EXPECT_EQ(pfx.format, 3);
    // Two particles are in the chain but one path is expected: the older one has age 0 only in the
    // head frame.
    ASSERT_EQ(pfx.pathCount, 1);
    EXPECT_EQ(pfx.segmentTotal, 4) << "five points, four segments";
    const PfxFile::Path& path = pfx.paths[0];
    EXPECT_EQ(path.firstFrame, 5);
    EXPECT_EQ(path.lastFrame, 9);
    EXPECT_EQ(path.frameSpan, 5);
    EXPECT_EQ(path.constants[0], 1.0f);
    EXPECT_EQ(path.constants[1], 1.0f);
    EXPECT_EQ(path.constants[2], 0.0f);
    ASSERT_EQ(path.points.size(), 5u) << "5 × 12 bytes after the 24-byte record";
    for (std::int32_t f = 5; f <= 9; ++f) {
        const Vector3 want = bornAt5(f);
        EXPECT_EQ(path.points[f - 5].x, static_cast<double>(static_cast<float>(want.x)));
        EXPECT_EQ(path.points[f - 5].y, static_cast<double>(static_cast<float>(want.y)));
        EXPECT_EQ(path.points[f - 5].z, static_cast<double>(static_cast<float>(want.z)));
    }
    EXPECT_EQ(pfx.bytesLeft, 0u);
}

TEST_F(PfxExportTest, AnExportTheHostCannotWriteIsReportedAndLeavesNoFile) {
    // The disk fills after 20 bytes: the export says "Error exporting file" and leaves nothing
    // under the name.
    hostServices.lookup = host::Services::globalFunc();  // "File IO Status" is fetched through it
    computed(0, olderAndBornAt5());
    const std::string path = file("full.pfx");
    // The header takes 12 bytes, so a limit of 20 is reached inside the first path record. The
    // whole file would have 12 + 24 + 60 = 96 bytes.
    host::FileSaveState::failWritesAfterForTests(20);
    const bool exported = exportPfxTo(emitterItem(), path.c_str());
    // Lifted before the checks, because the limit is not tied to this one file.
    host::FileSaveState::failWritesAfterForTests(-1);
    EXPECT_FALSE(exported);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Error exporting file");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PfxExportTest, OnlyHeadFrameBirthsGiveAHeaderOnlyFile) {
    // After the head frame no particle has age 0, so no path starts and just the format, a path
    // count of 0 and a segment total of 0 are written.
    computed(0, {{particle(0, 10, up, {}), particle(0, 10, up, {})},
                 {particle(1, 10, up, {}), particle(1, 10, up, {})},
                 {particle(2, 10, up, {}), particle(2, 10, up, {})}});
    const std::vector<std::uint8_t> b = [&] {
        EXPECT_TRUE(exportPfxTo(emitterItem(), file("head.pfx").c_str()));
        return bytesOf(file("head.pfx"));
    }();
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(i4At(b, 0), 3);
    EXPECT_EQ(i4At(b, 4), 0);
    EXPECT_EQ(i4At(b, 8), 0);
}

TEST_F(PfxExportTest, ABirthInTheLastFrameIsARecordWithoutPoints) {
    // The chain starts at frame 3, so its second and last frame is 4. The newborn there has no
    // later frame to go on in, and its position 7, 8, 9 does not reach the file.
    computed(3, {{particle(0, 10, up, {})}, {particle(1, 10, up, {}), particle(0, 10, up, {7, 8, 9})}});
    const PfxFile pfx = exported();
    ASSERT_EQ(pfx.pathCount, 1);
    EXPECT_EQ(pfx.segmentTotal, 0);
    EXPECT_EQ(pfx.paths[0].firstFrame, 4);
    EXPECT_EQ(pfx.paths[0].lastFrame, 4);
    EXPECT_EQ(pfx.paths[0].frameSpan, 1);
    EXPECT_EQ(pfx.bytesLeft, 0u) << "the 24-byte record alone";
}

TEST_F(PfxExportTest, FollowsWithoutIdsFromTheIndexDownwards) {
    // Twins born in frame 1 (same age, life span and normal). In frame 3 the first twin died,
    // so the second moved down to index 0: both paths take it there, the first one because the
    // downward search from its index 0 meets it first.
    const Vector3 x1(1, 0, 0), y1(2, 0, 0), x2(1, 1, 0), y2(2, 1, 0), y3(2, 2, 0);
    // The twins are at indices 1 and 2 in frames 1 and 2. In frame 3 one particle is left at index
    // 1. The first path looks there at once, the second starts from the last valid index, which is
    // 1 as well, so both end in y3.
    computed(0, {{particle(0, 50, up, {})},
                 {particle(1, 50, up, {}), particle(0, 9, side, x1), particle(0, 9, side, y1)},
                 {particle(2, 50, up, {}), particle(1, 9, side, x2), particle(1, 9, side, y2)},
                 {particle(3, 50, up, {}), particle(2, 9, side, y3)}});
    const PfxFile pfx = exported();
    ASSERT_EQ(pfx.pathCount, 2);
    EXPECT_EQ(pfx.paths[0].points, (std::vector<Vector3>{x1, x2, y3}));
    EXPECT_EQ(pfx.paths[1].points, (std::vector<Vector3>{y1, y2, y3}))
        << "its index 2 is beyond the two particles left: the search starts at the last one";
    // Each path has three points and so two segments.
    EXPECT_EQ(pfx.segmentTotal, 4);
}

TEST_F(PfxExportTest, TheTestRequiresOneFrameOlderTheSameLifeSpanAndTheSameNormal) {
    // A newborn of frame 1 and, in frame 2, candidates that each differ in one respect.
    const Vector3 born(5, 5, 5);
    struct Case {
        const char* name;
        Particle candidate;
        bool continues;
    };
    // The first case must match, or the refusals after it would prove nothing. The last one shows
    // that normals are compared exactly: a difference of 1e-12 already ends the path.
    const Case cases[] = {
        {"matching", particle(1, 9, side, {6, 6, 6}), true},
        {"same age", particle(0, 9, side, {6, 6, 6}), false},
        {"two frames older", particle(2, 9, side, {6, 6, 6}), false},
        {"other life span", particle(1, 8, side, {6, 6, 6}), false},
        {"normal off by a bit", particle(1, 9, Vector3(1.0, 1e-12, 0.0), {6, 6, 6}), false},
    };
    for (const Case& c : cases) {
        // The empty head frame moves the newborn to frame 1, where a birth does start a path.
        computed(0, {{}, {particle(0, 9, side, born)}, {c.candidate}});
        const PfxFile pfx = exported();
        // A candidate of age 0 is itself a birth, so that case gives a second path. The others are
        // too old to start one.
        ASSERT_EQ(pfx.pathCount, c.candidate.age == 0 ? 2 : 1) << c.name;
        // A path that is not continued stays within one frame and is stored without points, hence
        // 0 and not 1.
        EXPECT_EQ(pfx.paths[0].points.size(), c.continues ? 2u : 0u) << c.name;
        EXPECT_EQ(pfx.paths[0].lastFrame, c.continues ? 2 : 1) << c.name;
    }
}

TEST_F(PfxExportTest, AFrameWhoseParticlesAllDiedEndsEveryPath) {
    // Frame 2 has a block of count 0; a newborn of frame 3 at index 0 starts a new path.
    computed(0, {{},
                 {particle(0, 9, up, {1, 0, 0})},
                 {},
                 {particle(0, 9, up, {3, 0, 0})},
                 {particle(1, 9, up, {4, 0, 0})}});
    const PfxFile pfx = exported();
    // A path does not bridge the gap: the newborn of frame 3 has the same normal and life span as
    // the particle of frame 1 but opens a path of its own.
    ASSERT_EQ(pfx.pathCount, 2);
    EXPECT_EQ(pfx.paths[0].firstFrame, 1);
    EXPECT_EQ(pfx.paths[0].lastFrame, 1);
    EXPECT_EQ(pfx.paths[1].firstFrame, 3);
    EXPECT_EQ(pfx.paths[1].lastFrame, 4);
    EXPECT_EQ(pfx.paths[1].points, (std::vector<Vector3>{{3, 0, 0}, {4, 0, 0}}));
}

TEST_F(PfxExportTest, ProgressWindowOfAnExport) {
    std::vector<Particle> births(6, particle(0, 9, up, {}));
    // Six births in the last frame give six paths, which is the total the window is opened with.
    // The writing step then takes the progress one past it.
    computed(0, {{}, births});
    ASSERT_TRUE(exportPfxTo(emitterItem(), file("six.pfx").c_str()));
    ASSERT_EQ(services->monitors().size(), 1u);
    const host::MonitorRecord& m = services->monitors()[0];
    EXPECT_EQ(m.title, "Please wait - Writting Particles Data to the File");
    EXPECT_EQ(m.total, 6u);
    EXPECT_EQ(m.progress, 7u) << "one step per path and one for the writing";
    EXPECT_EQ(m.text, "Writing data to file. please wait");
    EXPECT_TRUE(m.done && m.destroyed);
}

TEST_F(PfxExportTest, PathsWithoutABirthShowTheErrorTextAndStayEmpty) {
    computed(0, {{}, {particle(0, 9, up, {1, 2, 3})}, {particle(1, 9, up, {2, 2, 3})}});
    ProgressMonitor* monitor = progressMonitor();
    monitor->open("paths", 8);
    PfxExport pfx;
    // The steps of an export are run by hand here, which allows more paths to be allocated than
    // there are births.
    ASSERT_TRUE(pfx.allocatePaths(8));  // eight paths asked for, one birth present
    followPfxPaths(pfx, simulationStore.frameChain.get(), emitterItem(), monitor);
    EXPECT_EQ(services->monitors()[0].text, "ERROR: particle problem!! 1");
    // Seven paths lack a birth, yet there is one error step: the search is not repeated for the
    // rest.
    EXPECT_EQ(services->monitors()[0].progress, 2u) << "path 0 added, then the one error";
    monitor->close();
    EXPECT_EQ(pfx.pointCountOf(0), 2);
    for (std::int32_t i = 1; i < 8; ++i) EXPECT_EQ(pfx.pointCountOf(i), 0);
    // A path adds its point count less one. Path 0 has two points and adds 1, the seven empty ones
    // take off 7, which gives -6.
    EXPECT_EQ(pfx.segmentTotal(), 1 - 7) << "an empty path counts -1";

    ASSERT_EQ(pfx.write(hostServices.fileIO, file("errors.pfx").c_str()), 1);
    const PfxFile written(bytesOf(file("errors.pfx")));
    EXPECT_EQ(written.segmentTotal, -6);
    ASSERT_EQ(written.pathCount, 8);
    EXPECT_EQ(written.paths[7].firstFrame, 0);
    EXPECT_EQ(written.paths[7].lastFrame, 0);
    // An empty path is written like one of a single frame, with both frames 0 and a span of 1, so
    // the decoder expects no points after it.
    EXPECT_EQ(written.paths[7].frameSpan, 1);
    EXPECT_EQ(written.bytesLeft, 0u);
}

TEST_F(PfxExportTest, TheErrorTexts) {
    computed(0, {{}, {particle(0, 9, up, {})}});
    EXPECT_FALSE(exportPfxTo(emitterItem(), file("no such folder/x.pfx").c_str()));
    // The table is kept so that it can be put back once the export without a file service has been
    // tried.
    const LWFileIOFuncs* io = hostServices.fileIO;
    hostServices.fileIO = nullptr;
    EXPECT_FALSE(exportPfxTo(emitterItem(), file("x.pfx").c_str()));
    hostServices.fileIO = io;
    ASSERT_EQ(services->messages().size(), 2u);
    for (const host::HostMessage& m : services->messages()) {
        EXPECT_EQ(m.line1, "Error exporting file");
        EXPECT_FALSE(m.hasLine2);
    }

    // Cleared so that the exact comparison below sees only the message of the next call.
    services->clearMessages();
    simulationStore.frameChain.reset();
    exportPfx(emitter);
    EXPECT_EQ(errors(), std::vector<std::string>{"Compute particle movements first"});
    EXPECT_EQ(ScriptedDialog::instance().calls, 0);
}

TEST_F(PfxExportTest, ExportRunsTheSaveDialog) {
    computed(0, {{}, {particle(0, 9, up, {})}, {particle(1, 9, up, {})}});
    ScriptedDialog& dialog = ScriptedDialog::instance();
    dialog.answer = ScriptedDialog::Answer::cancel;
    exportPfx(emitter);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_TRUE(errors().empty()) << "a cancel is not an error";

    // The scripted dialog is one shared object and keeps its last answer, so the cancel has to be
    // replaced before a file can be chosen.
    dialog.answer = ScriptedDialog::Answer::choose;
    dialog.chosenFile = file("chosen.pfx");
    exportPfx(emitter);
    EXPECT_EQ(dialog.requestType, FREQ_SAVE);
    EXPECT_EQ(dialog.title, "Particle FX Export");
    EXPECT_EQ(dialog.baseName, "*.pfx");
    EXPECT_EQ(dialog.bufLen, 250);
    // The particle is born in frame 1 and goes on in frame 2: two points, one segment.
    EXPECT_EQ(PfxFile(bytesOf(dialog.chosenFile)).segmentTotal, 1);
}

// Uses no fixture, because PfxExport can store and release points without a host.
TEST(PfxPoints, ALongPathIsReleasedWithoutDeepRecursion) {
    PfxExport pfx;
    ASSERT_TRUE(pfx.allocatePaths(1));
    // A million points make any release that calls itself once per point run out of stack.
    for (std::int32_t f = 0; f < 1000000; ++f) pfx.addPoint(0, f, Vector3(f, 0, 0));
    EXPECT_EQ(pfx.pointCountOf(0), 1000000);
    EXPECT_EQ(pfx.lastFrameOf(0), 999999);
    bool allocated = true;
    // Allocating again gives up the earlier paths, and on a small stack that must work without
    // deep calls. The flag starts as true, so the false expected below can only come from
    // allocatePaths itself.
    EXPECT_TRUE(testing::finishesOnASmallStack([&] { allocated = pfx.allocatePaths(0); }));
    EXPECT_FALSE(allocated) << "no array for no paths";
    EXPECT_EQ(pfx.pathCount, 0);
    pfx.addPoint(0, 1, Vector3());  // no array: nothing happens
    EXPECT_EQ(pfx.pointCountOf(0), 0);
}

}  // namespace
}  // namespace veltra
