#include <gtest/gtest.h>

#include <csignal>

#include <climits>
#include <cmath>

#include "playback/particle_file.h"
#include "records/object_instance.h"
#include "sim/particle_color.h"
#include "tests/playback/file_fixture.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing_support::buildChain;
using testing_support::f4At;
using testing_support::i4At;
using testing_support::PlaybackFileTest;
using testing_support::ScriptedDialog;

// Particle k of frame f in the baked test simulations: every field the file stores differs
// from particle to particle and from frame to frame.
void fillParticle(std::int32_t frame, std::int32_t k, Particle& p) {
    // With at most four particles per frame from countOfFrame, the ids cannot collide: frame 5,
    // particle 2 gives 502.
    p.id = frame * 100 + k;
    // Thirds and tenths have no exact binary form, so a position changes when it is narrowed to
    // float. That makes the tests notice at which precision a coordinate was stored.
    p.position = Vector3(0.1 * frame + k, -2.5 * k, 1.0 / 3.0 + frame);
    p.age = k;
    // The life span is never zero and stays above the age, so age / lifeSpan falls inside the
    // gradient: particle 3 sits at 3 / 13.
    p.lifeSpan = 10 + k;
    p.color[3] = (k % 2 == 0) ? 1.0f : 0.5f;
    p.velocity = Vector3(9.0, 9.0, 9.0);  // not stored
    p.normal = Vector3(0.0, 1.0, 0.0);    // not stored
}
// Cycles through 1, 2, 3, 4 and never gives 0, so a baked frame always has a block. Frame 0 has
// one particle, frame 3 has four, frame 4 has one again. The size formulas below rely on this
// cycle.
std::int32_t countOfFrame(std::int32_t frame) { return frame % 4 + 1; }

// Fixture for writing and reading bakes. It adds to the base fixture an emitter whose item id
// matches the blocks that bake() creates, and a helper for files the writer itself would not
// produce.
class ParticleFile : public PlaybackFileTest {
protected:
    void SetUp() override {
        PlaybackFileTest::SetUp();
        // The writer picks blocks out of the chain by item id. Without this match the emitter
        // would have nothing to bake and the writing tests would fail.
        emitter.itemId = emitterItem();
    }

    // An emitter with a three-key gradient (red at 0, green at 0.5, blue at 1, linear).
    void useThreeKeyGradient() {
        emitter.useColorGradient = 1;
        emitter.colorMixing = 2;
        // The gradient already owns its first key, at age 0, so only its red is set here. The two
        // added keys likewise set one channel each and rely on the others starting at zero.
        emitter.gradient->red = 1.0;
        ColorKey* mid = emitter.gradient->addKey(0.5);
        mid->green = 1.0;
        ColorKey* end = emitter.gradient->addKey(1.0);
        end->blue = 1.0;
    }

    // Replaces the whole chain, so a test may bake again without clearing first. Both ends are
    // included: bake(0, 40) makes 41 frames.
    void bake(std::int32_t first, std::int32_t last) {
        simulationStore.frameChain = buildChain(first, last, emitterItem(), countOfFrame, fillParticle);
    }

    // A file written value by value through the stand-in host's binary file state.
    struct RawFile {
        // The state is opened in binary mode, as the byte offsets in these tests assume four bytes
        // per number.
        explicit RawFile(const std::string& path) : state(path, LWIO_BINARY) {}
        RawFile& i4(std::int32_t v) {
            // Values go through the host's own callbacks, so byte order and padding are those of a
            // real bake. Each helper returns the file itself, which lets a record be written as
            // one chain of calls.
            state.state()->writeI4(state.state()->writeData, &v, 1);
            return *this;
        }
        RawFile& f4(float v) {
            state.state()->writeFP(state.state()->writeData, &v, 1);
            return *this;
        }
        RawFile& text(const char* t) {
            state.state()->writeStr(state.state()->writeData, t);
            return *this;
        }
        // One stored particle is seven values of four bytes, 28 in total, in exactly this order.
        // Velocity, normal and red, green and blue have no place in the record.
        RawFile& particle(std::int32_t id, float x, float y, float z, std::int32_t age, std::int32_t life, float alpha) {
            return i4(id).f4(x).f4(y).f4(z).i4(age).i4(life).f4(alpha);
        }
        // Call this before reading the file back. A fatal assertion needs a function returning
        // void, and it leaves only this function, so the calling test would still run on after a
        // failed close.
        void close() { ASSERT_TRUE(state.close()); }
        host::FileSaveState state;
    };

    ObjectInstance emitter;
};

TEST_F(ParticleFile, BakeOfFrames0To40ReadsBackEveryStoredField) {
    useThreeKeyGradient();
    bake(0, 40);
    const std::string path = file("bake.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    EXPECT_TRUE(errors().empty());

    // The header in the host's encoding: version 2, gradient flag 1, mixing 2, three key
    // records of 28 bytes ("color_data" + terminator + pad = 12, four floats = 16), then the
    // frame count 41 at 16 + 3 × 28 = 100 and frame 0 with its one particle.
    const std::vector<std::uint8_t> b = bytesOf(path);
    EXPECT_EQ(i4At(b, 0), 2);
    EXPECT_EQ(i4At(b, 4), 1);
    EXPECT_EQ(i4At(b, 8), 2);
    EXPECT_EQ(i4At(b, 12), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16])), "color_data");
    EXPECT_EQ(f4At(b, 16 + 12), 0.0f);
    EXPECT_EQ(f4At(b, 16 + 28 + 12), 0.5f);
    EXPECT_EQ(f4At(b, 16 + 28 + 16), 0.0f) << "red of the middle key";
    EXPECT_EQ(f4At(b, 16 + 28 + 20), 1.0f) << "green of the middle key";
    EXPECT_EQ(i4At(b, 100), 41);
    EXPECT_EQ(i4At(b, 104), 0) << "frame number";
    EXPECT_EQ(i4At(b, 108), 1) << "particle count of frame 0";
    // 112 + frames × 8 bytes + particles × 28 bytes, and nothing else.
    std::size_t particles = 0;
    for (int f = 0; f <= 40; ++f) particles += static_cast<std::size_t>(countOfFrame(f));
    EXPECT_EQ(b.size(), 104 + 41 * 8 + particles * 28);

    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    ASSERT_EQ(read.outcome, FileOutcome::done);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(read.frameCount, 41);
    EXPECT_EQ(read.framesRead, 41);
    EXPECT_EQ(read.firstFrame, 0);
    EXPECT_EQ(read.lastFrame, 40);
    EXPECT_EQ(read.colorMixing, 2);
    ASSERT_NE(read.gradient, nullptr);
    ASSERT_EQ(keyCount(read.gradient.get()), 3);
    for (int k = 0; k < 3; ++k) {
        const ColorKey* want = keyAt(emitter.gradient.get(), k);
        const ColorKey* got = keyAt(read.gradient.get(), k);
        EXPECT_EQ(got->age, want->age);
        EXPECT_EQ(got->red, want->red);
        EXPECT_EQ(got->green, want->green);
        EXPECT_EQ(got->blue, want->blue);
    }

    ASSERT_NE(read.frames, nullptr);
    ASSERT_EQ(read.frames->size(), 41);
    for (std::int32_t f = 0; f <= 40; ++f) {
        const ReplayedFrame& frame = read.frames->at(f);
        EXPECT_EQ(frame.frame, f);
        ASSERT_EQ(frame.count, countOfFrame(f));
        ASSERT_NE(frame.particles, nullptr);
        for (std::int32_t k = 0; k < frame.count; ++k) {
            Particle want;
            fillParticle(f, k, want);
            const ReplayedParticle& got = frame.particles[k];
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(positionOf(got).x, static_cast<double>(static_cast<float>(want.position.x)));
            EXPECT_EQ(positionOf(got).y, static_cast<double>(static_cast<float>(want.position.y)));
            EXPECT_EQ(positionOf(got).z, static_cast<double>(static_cast<float>(want.position.z)));
            EXPECT_EQ(ageOf(frame, got), want.age);
            EXPECT_EQ(lifeSpanOf(frame, got), want.lifeSpan);
            EXPECT_EQ(got.alpha, want.color[3]);
            EXPECT_EQ(colorOf(frame, got)[3], want.color[3]);
            EXPECT_EQ(colorBytesOf(frame, got)[3], k % 2 == 0 ? 255 : 127) << "1.0 gives 255, 0.5 gives 127";
            EXPECT_EQ(velocityOf(got).x, 0.0) << "velocities are not stored";
            EXPECT_EQ(got.mirrored, 0);
            // Recoloured from the stored gradient at age / lifeSpan, as the emitter colours.
            Particle coloured = want;
            applyGradientColor(coloured, emitter.gradient.get(), emitter.colorMixing);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(colorOf(frame, got)[c], coloured.color[c]);
                EXPECT_EQ(colorBytesOf(frame, got)[c], coloured.colorBytes[c]);
            }
        }
    }
    EXPECT_EQ(playbackState.loadedGradient, nullptr) << "no pointer outlives the read";
}

TEST_F(ParticleFile, WithoutGradientTheReadLeavesNoGradientAndBlackParticles) {
    emitter.useColorGradient = 0;
    emitter.gradient->red = 1.0;  // present on the emitter but not used: not stored
    bake(5, 7);
    const std::string path = file("plain.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);

    const std::vector<std::uint8_t> b = bytesOf(path);
    EXPECT_EQ(i4At(b, 0), 2);
    EXPECT_EQ(i4At(b, 4), 0);
    EXPECT_EQ(i4At(b, 8), 3) << "the frame count follows the flag directly";
    EXPECT_EQ(i4At(b, 12), 5);

    // With frameOffset 10, stored frame 5 becomes frame 15.
    const MovementsRead read = readParticleMovements(path.c_str(), 10);
    ASSERT_EQ(read.outcome, FileOutcome::done);
    EXPECT_EQ(read.gradient, nullptr);
    EXPECT_EQ(read.firstFrame, 15);
    EXPECT_EQ(read.lastFrame, 17);
    const ReplayedFrame& frame = read.frames->at(1);
    ASSERT_EQ(frame.count, 3);
    const ReplayedParticle& p = frame.particles[1];
    EXPECT_EQ(colorOf(frame, p), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(colorBytesOf(frame, p), (std::array<std::uint8_t, 4>{0, 0, 0, 127}));
    for (const ReplayedShade& shade : frame.shades) {
        EXPECT_EQ(shade.color, (std::array<float, 3>{0.0f, 0.0f, 0.0f})) << "without a gradient every particle is black";
        EXPECT_EQ(shade.bytes, (std::array<std::uint8_t, 3>{0, 0, 0}));
    }
}

TEST_F(ParticleFile, AnEmptyFrameReadsBackAsAFrameWithoutParticles) {
    // Frame 1 has no particles left: written as (1, 0).
    simulationStore.frameChain = buildChain(
        0, 2, emitterItem(), [](std::int32_t f) { return f == 1 ? 0 : 2; }, fillParticle);
    const std::string path = file("gap.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    const std::vector<std::uint8_t> b = bytesOf(path);
    // version, flag, frameCount, frame 0 (8 + 2 × 28), then frame 1.
    EXPECT_EQ(i4At(b, 12 + 8 + 56), 1);
    EXPECT_EQ(i4At(b, 12 + 8 + 56 + 4), 0);

    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    ASSERT_EQ(read.outcome, FileOutcome::done);
    ASSERT_EQ(read.framesRead, 3);
    const ReplayedFrame& empty = read.frames->at(1);
    EXPECT_EQ(empty.frame, 1);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.particles, nullptr);
    ASSERT_NE(read.frames->at(2).particles, nullptr);
    EXPECT_EQ(read.frames->at(2).count, 2);
}

TEST_F(ParticleFile, WritesOnlyTheEmittersUnbrokenRunFromTheHead) {
    // The emitter computed frames 0..3; another emitter went on to frame 6 alone.
    simulationStore.frameChain = buildChain(0, 6, otherItem(), countOfFrame, fillParticle);
    FrameNode* node = simulationStore.frameChain.get();
    for (int f = 0; f <= 3; ++f, node = node->next.get()) {
        ParticleBlock* block = node->appendBlock(emitterItem(), 1);
        block->particles[0].id = 500 + f;
    }
    const std::string path = file("run.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    EXPECT_EQ(read.frameCount, 4);
    EXPECT_EQ(read.lastFrame, 3);
    EXPECT_EQ(read.frames->at(3).particles[0].id, 503)
        << "the emitter's own block, not the other emitter's";
}

TEST_F(ParticleFile, AFileThatCannotBeOpenedForWritingIsReported) {
    bake(0, 2);
    // The folder is never created, which makes the opening itself fail, before any value is
    // written.
    const std::string path = file("no such folder/bake.vlp");
    EXPECT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::cannotOpen);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("Cannot open the file for writing"), std::string::npos);
    EXPECT_NE(errors()[0].find(path), std::string::npos) << "the message names the file";
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(services->monitors().empty()) << "no progress window for a file never opened";
}

TEST_F(ParticleFile, ABakeTheHostCannotWriteIsReportedAndLeavesNoFile) {
    // The disk fills after 100 bytes: the host's checked close answers the failure, the bake
    // says so in the error box and the file is not there under its name.
    hostServices.lookup = host::Services::globalFunc();  // "File IO Status" is fetched through it
    bake(0, 40);
    const std::string path = file("full.vlp");
    host::FileSaveState::failWritesAfterForTests(100);
    const FileOutcome outcome = writeParticleMovements(emitter, path.c_str());
    host::FileSaveState::failWritesAfterForTests(-1);
    EXPECT_EQ(outcome, FileOutcome::writeFailed);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Cannot write the file | " + path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(veltra::testing::temporariesOf(path).empty());
    EXPECT_EQ(services->failedFileWrites(), 1);
}

TEST_F(ParticleFile, AMissingFileReadsNothingAndSaysNothing) {
    const MovementsRead read = readParticleMovements(file("gone.vlp").c_str(), 0);
    EXPECT_EQ(read.outcome, FileOutcome::cannotOpen);
    EXPECT_FALSE(read.opened());
    EXPECT_EQ(read.frames, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParticleFile, ProgressWindowsOfWritingAndReading) {
    bake(0, 9);
    const std::string path = file("progress.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    ASSERT_EQ(readParticleMovements(path.c_str(), 0).outcome, FileOutcome::done);
    ASSERT_EQ(services->monitors().size(), 2u);
    const host::MonitorRecord& w = services->monitors()[0];
    EXPECT_EQ(w.title, "Writting Particles Data to the File");
    EXPECT_EQ(w.total, 10u);
    EXPECT_EQ(w.progress, 10u);
    EXPECT_EQ(w.text, "Writting Frame: 9") << "the last frame number written";
    EXPECT_TRUE(w.done && w.destroyed);
    const host::MonitorRecord& r = services->monitors()[1];
    EXPECT_EQ(r.title, "Loading Particles Data from the File");
    EXPECT_EQ(r.total, 10u);
    EXPECT_EQ(r.text, "Reading Frame: 9");
    EXPECT_TRUE(r.done && r.destroyed);
}

// A bake cancelled in its progress window keeps the frames written before the cancel, in a
// file whose frameCount matches them: it reads back whole, and the artist is told what it holds.
TEST_F(ParticleFile, ACancelledBakeLeavesAFileOfTheFramesWrittenThatReadsBackWhole) {
    struct Case {
        int cancelAt;  // the progress step that answers "cancel"
        std::int32_t kept;
        const char* holds;
    };
    for (const Case c : {Case{4, 3, "The file holds frames 0 to 2 (3 of 10)"},
                         Case{1, 0, "The file holds no frames (0 of 10)"}}) {
        bake(0, 9);
        const std::string path = file("cancelled.vlp");
        services->clearMessages();
        services->cancelAtStep(c.cancelAt);
        ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::cancelled) << c.holds;
        services->cancelAtStep(0);
        ASSERT_EQ(errors().size(), 1u) << c.holds;
        EXPECT_EQ(errors()[0], "Bake cancelled: " + path + " | " + c.holds);
        EXPECT_EQ(i4At(bytesOf(path), 8), c.kept) << "the frame count matches the frames present";
        services->clearMessages();

        const MovementsRead read = readParticleMovements(path.c_str(), 0);
        EXPECT_EQ(read.outcome, FileOutcome::done) << c.holds;
        EXPECT_EQ(read.framesRead, c.kept) << c.holds;
        if (c.kept > 0) {
            EXPECT_EQ(read.firstFrame, 0);
            EXPECT_EQ(read.lastFrame, c.kept - 1);
        }
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
}

// The rewrite that keeps a cancelled bake readable has a progress window of its own and can be
// cancelled too: the file then holds the frames rewritten so far, which a player reads back
// whole before it meets the end of the data.
TEST_F(ParticleFile, TheRewriteOfACancelledBakeShowsProgressAndCanBeCancelled) {
    struct Case {
        int cancelAt;           // 9: the bake stops before its 9th frame, having written 8
        int rewriteCancelAt;    // 0, or the step of the rewrite's window that cancels it
        std::int32_t kept;      // frames the file holds
        std::int32_t promised;  // its frame count
        FileOutcome read;
    };
    for (const Case c : {Case{9, 0, 8, 8, FileOutcome::done}, Case{9, 3, 2, 8, FileOutcome::damaged}}) {
        SCOPED_TRACE(c.rewriteCancelAt);
        bake(0, 19);
        const std::string path = file("rewritten.vlp");
        services->clearMessages();
        services->cancelAtStep(c.cancelAt);
        const std::size_t windows = services->monitors().size();
        // The rewrite's window cancels at that step of its own, as its cancel button would.
        volatile std::sig_atomic_t stop = 0;
        services->setCancelFlag(&stop);
        services->onProgressStep = [&](const std::string& title, int steps) {
            if (title == "Keeping the Frames Written" && steps == c.rewriteCancelAt) stop = 1;
        };
        ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::cancelled);
        services->onProgressStep = {};
        services->setCancelFlag(nullptr);
        services->cancelAtStep(0);
        ASSERT_EQ(services->monitors().size(), windows + 2);
        const host::MonitorRecord& rewrite = services->monitors().back();
        EXPECT_EQ(rewrite.title, "Keeping the Frames Written");
        EXPECT_EQ(rewrite.total, 8u);
        EXPECT_EQ(rewrite.progress, c.rewriteCancelAt == 0 ? 8u : 3u);
        EXPECT_TRUE(rewrite.done && rewrite.destroyed);
        EXPECT_EQ(i4At(bytesOf(path), 8), c.promised);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], c.rewriteCancelAt == 0
                                   ? "Bake cancelled: " + path + " | The file holds frames 0 to 7 (8 of 20)"
                                   : "Bake cancelled: " + path +
                                         " | Its rewrite was stopped: the file holds frames 0 to 1 (2 of 20) and reads as cut "
                                         "short after them (it promises 8)");
        services->clearMessages();
        const MovementsRead read = readParticleMovements(path.c_str(), 0);
        EXPECT_EQ(read.outcome, c.read);
        EXPECT_EQ(read.framesRead, c.kept);
        EXPECT_EQ(read.lastFrame, c.kept - 1);
    }
}

TEST_F(ParticleFile, CancellingTheReadKeepsTheFramesReadSoFar) {
    bake(0, 9);
    const std::string path = file("keep.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    services->cancelAtStep(3);
    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    EXPECT_EQ(read.outcome, FileOutcome::cancelled);
    EXPECT_EQ(read.framesRead, 2);
    EXPECT_EQ(read.lastFrame, 1);
    EXPECT_TRUE(errors().empty());
}

// A baked file of frames 0..9 cut after `keep` bytes: the frames read whole stay, the rest is
// reported. Frame f of the bake takes 8 + 28 × (f % 4 + 1) bytes after the 12-byte header.
struct Truncation {
    const char* name;
    std::size_t keep;
    std::int32_t framesKept;
};
// GoogleTest finds this function by its name and argument type and prints the case by its name
// instead of its raw bytes.
void PrintTo(const Truncation& t, std::ostream* os) { *os << t.name; }
// Joins the fixture with the parameter interface, since ParticleFile itself takes no parameter.
class TruncatedFile : public ParticleFile, public ::testing::WithParamInterface<Truncation> {};

// Offset just behind frame f in a bake that starts at frame 0 and has no gradient. Frame 0 ends at
// 12 + 8 + 28 = 48, frame 1 at 48 + 8 + 56 = 112, frame 2 at 204.
std::size_t endOfFrame(std::int32_t f) {
    std::size_t end = 12;
    for (std::int32_t k = 0; k <= f; ++k) end += 8 + 28 * static_cast<std::size_t>(countOfFrame(k));
    return end;
}

TEST_P(TruncatedFile, KeepsTheWholeFramesAndReportsTheRest) {
    bake(0, 9);
    const std::string path = file("cut.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    std::vector<std::uint8_t> bytes = bytesOf(path);
    ASSERT_EQ(bytes.size(), endOfFrame(9));
    bytes.resize(GetParam().keep);
    writeBytes(path, bytes);

    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    EXPECT_EQ(read.outcome, FileOutcome::damaged);
    EXPECT_EQ(read.framesRead, GetParam().framesKept);
    const std::int32_t kept = read.frames ? read.frames->size() : 0;
    for (std::int32_t k = 0; k < kept; ++k) {
        const ReplayedFrame& n = read.frames->at(k);
        ASSERT_NE(n.particles, nullptr);
        EXPECT_EQ(n.count, countOfFrame(n.frame)) << "no frame is kept half read";
    }
    EXPECT_EQ(kept, GetParam().framesKept);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(path), std::string::npos);
}

// The cut in frame 3 is at 204 + 8 + 28 + 13 = 253 bytes, inside the z of its second particle, so
// the complete first particle is dropped with its frame and frames 0 to 2 stay. The last argument
// builds the test names, which GoogleTest wants unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncatedFile,
    ::testing::Values(Truncation{"EmptyFile", 0, 0}, Truncation{"InsideTheVersion", 2, 0},
                      Truncation{"BeforeTheFrameCount", 8, 0},
                      Truncation{"AfterTheFrameCount", 12, 0},
                      Truncation{"InsideAParticleOfFrame3", endOfFrame(2) + 8 + 28 + 13, 3},
                      Truncation{"AfterTheParticleCountOfFrame6", endOfFrame(5) + 8, 6},
                      Truncation{"AtTheEndOfFrame8", endOfFrame(8), 9}),
    [](const ::testing::TestParamInfo<Truncation>& info) { return std::string(info.param.name); });

// Files whose counts or values cannot be right: read up to the damage, nothing allocated for
// the counts as written, and reported.
TEST_F(ParticleFile, AbsurdParticleCountStopsAtTheEndOfTheData) {
    const std::string path = file("absurd.vlp");
    RawFile raw(path);
    raw.i4(2).i4(0).i4(2);
    raw.i4(0).i4(1).particle(7, 1, 2, 3, 0, 10, 1.0f);
    // ~2 billion particles promised (some 60 GB as particles), three present.
    raw.i4(1).i4(INT_MAX);
    for (int k = 0; k < 3; ++k) raw.particle(k, 0, 0, 0, 0, 10, 1.0f);
    raw.close();

    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    EXPECT_EQ(read.outcome, FileOutcome::damaged);
    EXPECT_EQ(read.framesRead, 1);
    ASSERT_NE(read.frames, nullptr);
    EXPECT_EQ(read.frames->first().particles[0].id, 7);
    EXPECT_EQ(read.frames->size(), 1);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("ended early or is damaged"), std::string::npos);
}

TEST_F(ParticleFile, AbsurdFrameAndKeyCountsStopAtTheEndOfTheData) {
    {
        const std::string path = file("frames.vlp");
        RawFile raw(path);
        raw.i4(2).i4(0).i4(INT_MAX);
        raw.i4(0).i4(0).i4(1).i4(0);
        raw.close();
        const MovementsRead read = readParticleMovements(path.c_str(), 0);
        EXPECT_EQ(read.outcome, FileOutcome::damaged);
        EXPECT_EQ(read.frameCount, INT_MAX);
        EXPECT_EQ(read.framesRead, 2);
        EXPECT_EQ(read.lastFrame, 1);
    }
    {
        const std::string path = file("keys.vlp");
        RawFile raw(path);
        raw.i4(2).i4(1).i4(0).i4(1000000000);
        raw.text("color_data").f4(0.0f).f4(0.25f).f4(0.5f).f4(0.75f);
        raw.close();
        const MovementsRead read = readParticleMovements(path.c_str(), 0);
        EXPECT_EQ(read.outcome, FileOutcome::damaged);
        EXPECT_EQ(read.frames, nullptr);
        ASSERT_NE(read.gradient, nullptr) << "the key read whole is kept";
        EXPECT_EQ(keyCount(read.gradient.get()), 1);
        EXPECT_EQ(read.gradient->red, 0.25);
    }
    ASSERT_EQ(errors().size(), 2u);
    for (const std::string& e : errors()) EXPECT_NE(e.find("ended early or is damaged"), std::string::npos);
}

// Values no writer produces: the reading stops there.
struct BadValue {
    const char* name;
    // Pairs of frame number and particle count. An empty list stands for the case where the frame
    // count itself is the bad value.
    std::vector<std::int32_t> frameRecords;  // after version 2, flag 0, frameCount 3
    std::int32_t framesKept;
    std::int32_t frameOffset = 0;
};
void PrintTo(const BadValue& v, std::ostream* os) { *os << v.name; }
class DamagedValue : public ParticleFile, public ::testing::WithParamInterface<BadValue> {};

TEST_P(DamagedValue, IsRefusedAfterTheFramesBeforeIt) {
    const std::string path = file("bad.vlp");
    RawFile raw(path);
    raw.i4(2).i4(0).i4(GetParam().frameRecords.empty() ? -1 : 3);
    for (std::int32_t v : GetParam().frameRecords) raw.i4(v);
    raw.close();
    const MovementsRead read = readParticleMovements(path.c_str(), GetParam().frameOffset);
    EXPECT_EQ(read.outcome, FileOutcome::damaged);
    EXPECT_EQ(read.framesRead, GetParam().framesKept);
    EXPECT_EQ(errors().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DamagedValue,
    ::testing::Values(BadValue{"NegativeFrameCount", {}, 0},
                      BadValue{"NegativeParticleCount", {4, 0, 5, -3, 6, 0}, 1},
                      BadValue{"FrameNumberThatDoesNotFollow", {4, 0, 5, 0, 9, 0}, 2},
                      BadValue{"ShiftedBeyondTheLargestFrame", {INT_MAX, 0, 0, 0, 0, 0}, 0, 1},
                      // Frames that follow each other but lie where no time line reaches: a
                      // range over them would end at the largest int, so nothing may take them.
                      BadValue{"FramesEndingAtTheLargestInt", {INT_MAX - 2, 0, INT_MAX - 1, 0, INT_MAX, 0}, 0},
                      BadValue{"FramesFromTheSmallestInt", {INT_MIN, 0, INT_MIN + 1, 0, INT_MIN + 2, 0}, 0},
                      BadValue{"FramePastTheLargestBakedOne",
                               {kLargestBakedFrame - 1, 0, kLargestBakedFrame, 0, kLargestBakedFrame + 1, 0}, 2},
                      BadValue{"ShiftedPastTheLargestBakedFrame", {kLargestBakedFrame, 0, 0, 0, 0, 0}, 0, 1},
                      BadValue{"ShiftedBelowTheSmallestBakedFrame", {-kLargestBakedFrame, 0, 0, 0, 0, 0}, 0, -1}),
    [](const ::testing::TestParamInfo<BadValue>& info) { return std::string(info.param.name); });

// A "File IO" over the stand-in host's that counts the reads answered short: a reader that
// trusted the counts would go on reading after the end of the data.
struct CountingFileIO {
    // Ties the state handed to the reader to the host's real one. The read callbacks receive this
    // pair as their data pointer and pass each call on to the inner state.
    struct Wrapped {
        LWLoadState state{};
        LWLoadState* inner = nullptr;
    };
    // Opening and closing are plain function pointers without a data argument, so they can reach
    // the counters and the real table only through one shared object.
    static CountingFileIO& instance() {
        static CountingFileIO io;
        return io;
    }
    static int readI4(void* d, std::int32_t* v, int n) {
        auto* w = static_cast<Wrapped*>(d);
        const int got = w->inner->readI4(w->inner->readData, v, n);
        // Fewer values than asked for means that the end of the data was met. The result is still
        // passed on unchanged, so the reader behaves as it would without the counting.
        if (got < n) ++instance().shortReads;
        return got;
    }
    static int readFP(void* d, float* v, int n) {
        auto* w = static_cast<Wrapped*>(d);
        const int got = w->inner->readFP(w->inner->readData, v, n);
        if (got < n) ++instance().shortReads;
        return got;
    }
    static int readStr(void* d, char* b, int n) {
        auto* w = static_cast<Wrapped*>(d);
        const int got = w->inner->readStr(w->inner->readData, b, n);
        // Strings are judged differently from numbers: here a negative result counts as a short
        // read.
        if (got < 0) ++instance().shortReads;
        return got;
    }
    static LWLoadState* openLoad(const char* name, int mode) {
        LWLoadState* inner = instance().host->openLoad(name, mode);
        // A failed opening is passed on as null and leaves the wrapped state untouched.
        if (!inner) return nullptr;
        instance().wrapped.inner = inner;
        instance().wrapped.state = {mode, &instance().wrapped, &readStr, &readI4, &readFP};
        return &instance().wrapped.state;
    }
    static void closeLoad(LWLoadState* s) {
        // The host must get back the state it handed out itself, not the wrapper around it. The
        // close is counted in either case.
        if (s == &instance().wrapped.state) instance().host->closeLoad(instance().wrapped.inner);
        ++instance().closes;
    }
    // Must be set before the table is installed, because opening and closing call through it.
    const LWFileIOFuncs* host = nullptr;
    Wrapped wrapped;
    int shortReads = 0;
    int closes = 0;
    // The two empty entries come before the loading functions: this table can only load, so a bake
    // has to be written before it is installed.
    LWFileIOFuncs table{nullptr, nullptr, &openLoad, &closeLoad};
};

TEST_F(ParticleFile, ReadingStopsAtTheFirstReadPastTheEnd) {
    bake(0, 9);
    const std::string path = file("short.vlp");
    ASSERT_EQ(writeParticleMovements(emitter, path.c_str()), FileOutcome::done);
    std::vector<std::uint8_t> bytes = bytesOf(path);
    bytes.resize(endOfFrame(1) + 20);  // inside frame 2's first particle
    writeBytes(path, bytes);

    CountingFileIO& io = CountingFileIO::instance();
    io = CountingFileIO{};
    io.host = hostServices.fileIO;
    hostServices.fileIO = &io.table;
    const MovementsRead read = readParticleMovements(path.c_str(), 0);
    hostServices.fileIO = io.host;
    EXPECT_EQ(read.framesRead, 2);
    EXPECT_EQ(io.shortReads, 1) << "one read meets the end, none follows it";
    EXPECT_EQ(io.closes, 1) << "the load state is closed";
}

// The dialog steps.

// The panel service's user data: only the panel's own (id 0) is answered.
void* emitterOfPanel = nullptr;
void* userDataOfPanel(LWXPanelID, unsigned int id) { return id == 0 ? emitterOfPanel : nullptr; }

TEST_F(ParticleFile, BakeWithNothingComputedAsksForNoFile) {
    saveParticleMovements(emitter);
    EXPECT_EQ(errors(), std::vector<std::string>{"Compute particle movements first"});
    // Frames of another emitter only: this emitter has nothing to bake either.
    simulationStore.frameChain = buildChain(0, 3, otherItem(), countOfFrame, fillParticle);
    saveParticleMovements(emitter);
    EXPECT_EQ(errors().size(), 2u);
    EXPECT_EQ(ScriptedDialog::instance().calls, 0);
}

TEST_F(ParticleFile, BakeRunsTheSaveDialogAndWritesTheChosenFile) {
    bake(0, 4);
    ScriptedDialog& dialog = ScriptedDialog::instance();
    dialog.chosenFile = file("chosen.vlp");
    dialog.leavePath = folder.string();
    saveParticleMovements(emitter);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.version, 3);
    EXPECT_EQ(dialog.requestType, FREQ_SAVE);
    EXPECT_EQ(dialog.title, "Save Particle Movements");
    EXPECT_EQ(dialog.baseName, "*.vlp");
    EXPECT_EQ(dialog.fileType, nullptr);
    EXPECT_EQ(dialog.bufLen, 250);
    EXPECT_EQ(readParticleMovements(dialog.chosenFile.c_str(), 0).framesRead, 5);

    // The next dialog opens in the folder the last one ended in, with the filter again.
    std::strcpy(playbackState.dialogBaseName.data(), "chosen.vlp");
    EXPECT_NE(chooseParticleMovementsToLoad(), nullptr);
    EXPECT_EQ(dialog.requestType, FREQ_LOAD);
    EXPECT_EQ(dialog.title, "Load Particle Movements");
    EXPECT_EQ(dialog.baseName, "*.vlp");
    EXPECT_EQ(dialog.pathSeen, folder.string());
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParticleFile, ACancelledOrFailedDialogEndsSilently) {
    bake(0, 4);
    ScriptedDialog& dialog = ScriptedDialog::instance();
    dialog.chosenFile = file("never.vlp");
    // Two answers with one save and one load each make the four dialog calls counted below.
    for (ScriptedDialog::Answer answer : {ScriptedDialog::Answer::cancel, ScriptedDialog::Answer::fail}) {
        dialog.answer = answer;
        saveParticleMovements(emitter);
        EXPECT_EQ(chooseParticleMovementsToLoad(), nullptr);
    }
    EXPECT_EQ(dialog.calls, 4);
    EXPECT_FALSE(std::filesystem::exists(dialog.chosenFile));
    EXPECT_TRUE(errors().empty());
    hostServices.fileRequest = nullptr;
    EXPECT_EQ(chooseParticleMovementsToLoad(), nullptr) << "no file-request service";
}

TEST_F(ParticleFile, TheBakeButtonTakesTheEmitterFromThePanel) {
    LWXPanelFuncs panels{};
    panels.getData = &userDataOfPanel;
    hostServices.panelFuncs = &panels;
    emitterOfPanel = &emitter;
    const auto panel = reinterpret_cast<LWXPanelID>(0x42);
    LWXPanelBtnClickFunc* button = &saveParticleMovements;

    button(panel, 0x8025);
    EXPECT_EQ(errors(), std::vector<std::string>{"Compute particle movements first"});

    bake(0, 2);
    ScriptedDialog::instance().chosenFile = file("button.vlp");
    button(panel, 0x8025);
    EXPECT_EQ(readParticleMovements(file("button.vlp").c_str(), 0).framesRead, 3);
}

}  // namespace
}  // namespace veltra
