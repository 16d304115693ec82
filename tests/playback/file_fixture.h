#pragma once
// Shared set-up of the playback tests: the stand-in host's "File IO", error box and progress
// windows acquired as after an activation, a temporary folder for real files, a scripted file
// dialog, and helpers that build frame chains by hand from the store's records and decode the
// host's binary encoding (big-endian I4 and F4).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/model/scene.h"
#include "host/services/services.h"
#include "host/services/states.h"
#include "module/host_services.h"
#include "playback/playback_state.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"

namespace veltra::testing_support {

// The scripted "File Request 2": answers every dialog as `answer` says and records what the
// module asked for.
struct ScriptedDialog {
    enum class Answer { choose, cancel, fail };
    Answer answer = Answer::choose;
    std::string chosenFile;  // copied into fullName when choosing
    int calls = 0;
    int version = 0;
    int requestType = 0;
    std::string title;
    std::string baseName;  // as the module preset it
    std::string pathSeen;  // the folder buffer as the module handed it over
    const char* fileType = "unset";
    int bufLen = 0;
    std::string leavePath;  // the folder the "host" leaves in the path buffer

    static ScriptedDialog& instance() {
        static ScriptedDialog dialog;
        return dialog;
    }
    static int run(int version, LWFileReqLocal* request) {
        ScriptedDialog& d = instance();
        ++d.calls;
        d.version = version;
        d.requestType = request->reqType;
        d.title = request->title ? request->title : "";
        d.baseName = request->baseName;
        d.pathSeen = request->path;
        d.fileType = request->fileType;
        d.bufLen = request->bufLen;
        std::strncpy(request->path, d.leavePath.c_str(), static_cast<std::size_t>(request->bufLen) - 1);
        switch (d.answer) {
            case Answer::choose:
                std::strncpy(request->fullName, d.chosenFile.c_str(), static_cast<std::size_t>(request->bufLen) - 1);
                request->result = 1;
                return 0;
            case Answer::cancel:
                request->result = 0;
                return 0;
            case Answer::fail:
                request->result = -1;
                return 0;
        }
        return 1;
    }
};

class PlaybackFileTest : public ::testing::Test {
protected:
    static LWItemID emitterItem() { return reinterpret_cast<LWItemID>(0x1000); }
    static LWItemID otherItem() { return reinterpret_cast<LWItemID>(0x2000); }
    static LWItemID playerItem() { return reinterpret_cast<LWItemID>(0x3000); }

    void SetUp() override {
        resetHostServices();
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
        playbackState.resetForTests();
        ScriptedDialog::instance() = ScriptedDialog{};
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        GlobalFunc* lookup = host::Services::globalFunc();
        hostServices.fileIO = fetchService<LWFileIOFuncs>(lookup, LWFILEIOFUNCS_GLOBAL);
        hostServices.messageFuncs = fetchService<LWMessageFuncs>(lookup, LWMESSAGEFUNCS_GLOBAL);
        hostServices.fileRequest = &ScriptedDialog::run;
        ASSERT_TRUE(hostServices.fileIO && hostServices.messageFuncs);
        ASSERT_TRUE(createProgressMonitor(fetchService<LWLMonFuncs>(lookup, LWLMONFUNCS_GLOBAL)));

        std::string pattern = ::testing::TempDir() + "veltra_playback_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        simulationStore.resetForTests();
        resetHostServices();
        playbackState.resetForTests();
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string file(const char* name) const { return (folder / name).string(); }

    std::vector<std::uint8_t> bytesOf(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Messages shown in the error box, as "line1 | line2".
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const host::HostMessage& m : services->messages())
            out.push_back(m.hasLine2 ? m.line1 + " | " + m.line2 : m.line1);
        return out;
    }

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    std::filesystem::path folder;
};

// Big-endian decoding of the host's binary encoding.
inline std::int32_t i4At(const std::vector<std::uint8_t>& b, std::size_t offset) {
    std::uint32_t u = 0;
    for (std::size_t k = 0; k < 4; ++k) u = (u << 8) | b.at(offset + k);
    return static_cast<std::int32_t>(u);
}
inline float f4At(const std::vector<std::uint8_t>& b, std::size_t offset) {
    const std::uint32_t u = static_cast<std::uint32_t>(i4At(b, offset));
    float f = 0.0f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Builds a chain of frames first..last by hand, as the frame step leaves it: the head starts
// with the dummy block of item 0; every frame gets a block of `item` with `countOf(frame)`
// particles, each filled by `fill(frame, index, particle)`.
inline std::unique_ptr<FrameNode> buildChain(
    std::int32_t first, std::int32_t last, LWItemID item,
    const std::function<std::int32_t(std::int32_t frame)>& countOf,
    const std::function<void(std::int32_t frame, std::int32_t index, Particle&)>& fill) {
    auto head = std::make_unique<FrameNode>(first);
    head->appendBlock(nullptr, 0);
    FrameNode* node = head.get();
    for (std::int32_t f = first; f <= last; ++f) {
        if (f != first) {
            node->next = std::make_unique<FrameNode>(f);
            node = node->next.get();
        }
        const std::int32_t count = countOf(f);
        ParticleBlock* block = node->appendBlock(item, count);
        for (std::int32_t k = 0; k < count; ++k) fill(f, k, block->particles[k]);
    }
    return head;
}

}  // namespace veltra::testing_support
