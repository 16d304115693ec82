#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/services/images.h"
#include "host/services/services.h"
#include "host/panels/shelf.h"
#include "host/services/states.h"
#include "tests/standin/png_reading.h"
#include "tests/support/test_helpers.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using testing::PngPixels;
using testing::readRgbPng;

TEST(Images, CreateSetPixelDestroy) {
    Images images;
    const LWImageUtil* u = Images::table();
    EXPECT_EQ(u->create(4, 2, 1), nullptr);             // only the float RGB type is made
    EXPECT_EQ(u->create(0, 2, LWIMTYP_RGBFP), nullptr);
    // One past the limit is the smallest width that must fail; the height of 1 is valid, so only
    // the width can cause the refusal.
    EXPECT_EQ(u->create(kMaxImageSide + 1, 1, LWIMTYP_RGBFP), nullptr);
    LWImageID id = u->create(4, 2, LWIMTYP_RGBFP);
    ASSERT_NE(id, nullptr);
    const HostImage* img = images.find(id);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->pixel(3, 1)[0], 0.0f);  // a new picture is black
    const float c[3] = {0.25f, 0.5f, 1.0f};
    u->setPixel(id, 3, 1, c);
    u->setPixel(id, 4, 0, c);   // outside: ignored
    u->setPixel(id, -1, 0, c);
    EXPECT_EQ(img->pixel(3, 1)[1], 0.5f);
    EXPECT_EQ(img->pixel(0, 0)[2], 0.0f);
    EXPECT_EQ(images.liveCount(), 1u);
    u->destroy(id);
    EXPECT_EQ(images.liveCount(), 0u);
    u->setPixel(id, 0, 0, c);  // a destroyed picture takes nothing
    EXPECT_EQ(images.find(id), nullptr);
}

TEST(Images, PngClampsAndRoundsToEightBits) {
    const fs::path dir = fs::temp_directory_path() / ("veltra_images_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    HostImage img;
    img.width = 3;
    img.height = 2;
    img.rgb = {0.5f, 2.0f, -1.0f,  0.0f, 1.0f, 0.2f,  0.1f, 0.1f, 0.1f,
               0, 0, 0,            0, 0, 0,           1, 1, 1};
    ASSERT_EQ(writeImagePng(img, dir / "p.png"), "");
    PngPixels px;
    ASSERT_TRUE(readRgbPng((dir / "p.png").string(), px));
    EXPECT_EQ(px.width, 3);
    EXPECT_EQ(px.height, 2);
    EXPECT_EQ(px.at(0, 0)[0], 128);  // 0.5 * 255 = 127.5, rounded up
    EXPECT_EQ(px.at(0, 0)[1], 255);  // above 1: clamped
    EXPECT_EQ(px.at(0, 0)[2], 0);    // below 0: clamped
    EXPECT_EQ(px.at(1, 0)[2], 51);   // 0.2 * 255
    EXPECT_EQ(px.at(2, 1)[0], 255);
    EXPECT_TRUE(veltra::testing::temporariesOf(dir / "p.png").empty());
    EXPECT_NE(writeImagePng(img, dir / "missing" / "p.png").find("missing/p.png"), std::string::npos);
    fs::remove_all(dir);
}

// A client like the emitter: its save writes a text and two numbers, its load reads them back.
struct Client {
    std::string text = "settings";
    int32_t numbers[2] = {7, -3};
    // Returned by loadOk: nonzero accepts the preset, and 0 makes the shelf stop before load.
    int loadOkAnswer = 1;
    std::vector<std::string> calls;
    std::string loadedText;
    int32_t loaded[2] = {0, 0};

    // The callbacks are static because the table takes plain function pointers. The object comes
    // back as d, the pointer given to subscribe, so a Client must stay alive and in place while
    // the shelf may still call it.
    static int loadOk(void* d) {
        auto* c = static_cast<Client*>(d);
        c->calls.push_back("loadOk");
        return c->loadOkAnswer;
    }
    // Reads must follow the order of the writes in save, string first and then both integers,
    // because the binary block holds no tags to tell values apart.
    static void load(void* d, const LWLoadState* s) {
        auto* c = static_cast<Client*>(d);
        c->calls.push_back("load");
        char buf[64] = "";
        s->readStr(s->readData, buf, sizeof buf);
        c->loadedText = buf;
        s->readI4(s->readData, c->loaded, 2);
    }
    static void save(void* d, const LWSaveState* s) {
        auto* c = static_cast<Client*>(d);
        c->calls.push_back("save");
        s->writeStr(s->writeData, c->text.c_str());
        s->writeI4(s->writeData, c->numbers, 2);
    }
    LWShelfCltID subscribe(const char* name = "MasterHandler", int flags = LWSHELF_BINARY) {
        return Shelf::table()->subscribe(name, "Veltra", this, flags, &loadOk, &load, &save);
    }
};

struct ShelfFolder : ::testing::Test {
    fs::path dir;
    Images images;
    // Clears what an interrupted run may have left, but does not create the folder. Tests that
    // plant an index create it themselves; elsewhere the shelf has to make it when saving.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("veltra_shelf_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    LWImageID picture() {
        LWImageID id = Images::table()->create(2, 2, LWIMTYP_RGBFP);
        const float green[3] = {0.0f, 0.7f, 0.0f};
        Images::table()->setPixel(id, 1, 0, green);
        return id;
    }
};

TEST_F(ShelfFolder, AddPresetWritesTheClientsBinaryBlockAndItsPicture) {
    Shelf shelf(dir, &images);
    Client client;
    LWShelfCltID id = client.subscribe();
    LWImageID pic = picture();
    ASSERT_EQ(Shelf::table()->addPreset(id, pic, nullptr), 1);
    Images::table()->destroy(pic);  // the shelf keeps its own copy
    EXPECT_EQ(client.calls, std::vector<std::string>{"save"});

    ASSERT_EQ(shelf.presets().size(), 1u);
    const ShelfPreset& p = shelf.presets()[0];
    EXPECT_EQ(p.name, "Preset 1");
    EXPECT_EQ(p.client, "MasterHandler");
    EXPECT_EQ(p.subName, "Veltra");
    EXPECT_EQ(p.ioMode, LWIO_BINARY);
    // "settings" + terminator is 9 bytes, padded to 10; then two big-endian I4.
    std::ifstream in(dir / p.data, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    // -3 is 0xfffffffd in two's complement, most significant byte first. The whole block is 10 + 4
    // + 4 = 18 bytes, and comparing all of it also shows that no header precedes the string.
    const std::vector<unsigned char> expected = {'s', 'e', 't', 't', 'i', 'n', 'g', 's', 0, 0,
                                                 0,   0,   0,   7,   0xff, 0xff, 0xff, 0xfd};
    EXPECT_EQ(bytes, expected);
    PngPixels px;
    ASSERT_TRUE(readRgbPng((dir / p.picture).string(), px));
    EXPECT_EQ(px.width, 2);
    // 0.7f is slightly below 0.7, but the product rounds to exactly 178.5 in float and so goes up
    // to 179. Done in double it would stay just under 178.5 and give 178.
    EXPECT_EQ(px.at(1, 0)[1], 179);  // 0.7 * 255 = 178.5
    EXPECT_EQ(px.at(0, 1)[1], 0);
}

TEST_F(ShelfFolder, APresetIsAppliedToTheContextClientAfterLoadOk) {
    {
        // The inner scope ends this shelf before the next one opens the same folder, so only what
        // reached the disk can carry over.
        Shelf shelf(dir, &images);
        Client writer;
        writer.text = "smoke";
        writer.numbers[0] = 42;
        LWShelfCltID id = writer.subscribe();
        ASSERT_EQ(Shelf::table()->addPreset(id, nullptr, nullptr), 1);
        // The text changes between the two saves, so reading back "smoke" later proves that the
        // first preset kept its own data.
        writer.text = "fire";
        ASSERT_EQ(Shelf::table()->addPreset(id, picture(), nullptr), 1);
        Shelf::table()->unsubscribe(id);
    }
    Shelf shelf(dir, &images);  // a new session reads the folder's index
    ASSERT_EQ(shelf.error(), "");
    ASSERT_EQ(shelf.presets().size(), 2u);
    EXPECT_EQ(shelf.presets()[1].name, "Preset 2");
    EXPECT_EQ(shelf.presets()[0].picture, "");

    Client reader;
    LWShelfCltID id = reader.subscribe();
    // As with the PNG writer, an empty result is success and any text is an error. Presets can be
    // picked by index or by name.
    EXPECT_NE(shelf.apply(0), "");  // no context yet
    EXPECT_TRUE(reader.calls.empty());
    Shelf::table()->setContext(id);
    EXPECT_EQ(shelf.apply("Preset 1"), "");
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"loadOk", "load"}));
    EXPECT_EQ(reader.loadedText, "smoke");
    EXPECT_EQ(reader.loaded[0], 42);
    EXPECT_EQ(reader.loaded[1], -3);

    reader.calls.clear();
    reader.loadOkAnswer = 0;
    // Index 1 is a valid preset, so this failure comes from loadOk; index 2 below is one past the
    // end.
    EXPECT_NE(shelf.apply(1), "");
    EXPECT_EQ(reader.calls, std::vector<std::string>{"loadOk"});  // refused: load not called
    EXPECT_NE(shelf.apply(2), "");
    EXPECT_NE(shelf.apply("Preset 9"), "");

    // A preset goes only to a client of the name that wrote it.
    Client other;
    // The reader is still subscribed under the matching name, yet only the context client is
    // considered.
    Shelf::table()->setContext(other.subscribe("OtherHandler"));
    EXPECT_NE(shelf.apply(0).find("MasterHandler"), std::string::npos);
    EXPECT_TRUE(other.calls.empty());

    // Numbering continues after the presets already in the folder.
    Shelf::table()->addPreset(id, nullptr, nullptr);
    ASSERT_EQ(shelf.presets().size(), 3u);
    EXPECT_EQ(shelf.presets()[2].name, "Preset 3");
}

TEST_F(ShelfFolder, TextClientsWriteTextStates) {
    Shelf shelf(dir, &images);
    Client client;
    LWShelfCltID id = client.subscribe("MasterHandler", 0);
    // The parameter list has no count; the null pointer ends it.
    const char* params[] = {"a", "b", nullptr};
    ASSERT_EQ(Shelf::table()->addPreset(id, nullptr, params), 1);
    const ShelfPreset& p = shelf.presets()[0];
    EXPECT_EQ(p.ioMode, LWIO_ASCII);
    EXPECT_EQ(p.parameters, (std::vector<std::string>{"a", "b"}));
    std::ifstream in(dir / p.data);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // In text form the string is quoted on its own line and the integers share the next, separated
    // by a space. Loading strips the quotes again.
    EXPECT_EQ(text, "\"settings\"\n7 -3");
    Shelf::table()->setContext(id);
    EXPECT_EQ(shelf.apply(0), "");
    EXPECT_EQ(client.loadedText, "settings");
}

TEST_F(ShelfFolder, ANewerIndexIsRefusedAndNeverOverwritten) {
    fs::create_directories(dir);
    const std::string newer = R"({"version": 2, "presets": []})";
    std::ofstream(dir / kShelfIndexName) << newer;
    // Construction reads the index and keeps a failure in error() instead of throwing, so the
    // shelf still exists but takes no presets.
    Shelf shelf(dir, &images);
    EXPECT_NE(shelf.error().find("shelf.json"), std::string::npos);
    EXPECT_NE(shelf.error().find("version 2"), std::string::npos);
    Client client;
    EXPECT_EQ(Shelf::table()->addPreset(client.subscribe(), nullptr, nullptr), 0);
    // The refusal comes before save is called, so the client does no work for a preset that cannot
    // be stored.
    EXPECT_TRUE(client.calls.empty());
    std::ifstream in(dir / kShelfIndexName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), newer);
}

TEST_F(ShelfFolder, AnIndexNamingFilesOutsideTheFolderIsRefused) {
    fs::create_directories(dir);
    std::ofstream(dir / kShelfIndexName)
        << R"({"version": 1, "presets": [{"name": "P", "client": "c", "subName": "s", "data": "../x.bin"}]})";
    Shelf shelf(dir, &images);
    EXPECT_NE(shelf.error().find("presets[0]"), std::string::npos);
    // One bad entry rejects the index, and the message gives its position in the list.
    EXPECT_TRUE(shelf.presets().empty());
}

TEST_F(ShelfFolder, AnUnknownPictureAddsNothing) {
    Shelf shelf(dir, &images);
    Client client;
    // The address of a local gives a non-null handle that Images did not create. Unlike a null
    // picture, which is accepted as "no picture", it must fail, and before the client's save runs.
    int notAnImage = 0;
    EXPECT_EQ(Shelf::table()->addPreset(client.subscribe(), reinterpret_cast<LWImageID>(&notAnImage), nullptr), 0);
    EXPECT_TRUE(shelf.presets().empty());
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(ShelfFolder, OneWindowAndContextFollowSubscriptions) {
    Shelf shelf(dir, &images);
    Client a, b;
    LWShelfCltID ia = a.subscribe(), ib = b.subscribe();
    const LWShelfFuncs* f = Shelf::table();
    EXPECT_EQ(f->isOpen(ia), 0);
    f->open(ia);
    EXPECT_EQ(f->isOpen(ib), 1);  // one shelf window, whichever client asks
    f->close(ib);
    EXPECT_EQ(f->isOpen(ia), 0);
    f->setContext(ia);
    EXPECT_EQ(shelf.context(), Shelf::client(ia));
    f->unsubscribe(ia);
    // Dropping the context client clears the context instead of passing it to the remaining
    // subscriber.
    EXPECT_EQ(shelf.context(), nullptr);
    EXPECT_EQ(f->isOpen(ia), 0);
    EXPECT_EQ(shelf.clients().size(), 1u);
}

TEST(ShelfService, IsAnsweredByNameOnceInstalled) {
    Scene scene;
    Services host(scene);
    Images images;
    Shelf shelf(fs::temp_directory_path() / "veltra_shelf_unused", &images);
    // Both installs must come before the lookups, which find the tables by global name through the
    // static entry point.
    images.install(host);
    shelf.install(host);
    EXPECT_EQ(Services::globalFunc()(LWSHELFFUNCS_GLOBAL, 0), Shelf::table());
    EXPECT_EQ(Services::globalFunc()(LWIMAGEUTIL_GLOBAL, 0), Images::table());
}

}  // namespace
}  // namespace veltra::host
