#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/math.h"
#include "tests/host/host_fixture.h"

namespace veltra::host {
namespace {

using testing::LookupLog;
using testing::ModuleHost;
namespace fs = std::filesystem;

// The thirteen services every handler activation needs, in the order the module fetches them.
const std::vector<std::string> kCommonServices = {
    "LW Object Info 4", "LW Item Info 3",  "Instance Update", "Particle Services", "LW Scene Info 3",
    "Info Messages 2",  "File Request 2",  "File IO",         "LWVParmFuncs 2",    "Scene Objects 4",
    "LW Interface Info 3", "LWShelfFuncs", "Image Utility"};

TEST_F(ModuleHost, DescriptorListsTheElevenServersThenAnAllZeroRecord) {
    const ModuleDescriptor& d = module->descriptor();
    // Literal values rather than the MOD_ constants, so a changed constant in the header cannot
    // hide a changed binary.
    EXPECT_EQ(d.sysSync, 0x04121994u);
    EXPECT_EQ(d.sysVersion, 3u);
    EXPECT_EQ(d.sysMachine, 0x300u);
    EXPECT_EQ(module->token(), reinterpret_cast<void*>(4));  // start-up's non-null token
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CustomObjHandler", "VeltraGenerator"}, {"CustomObjInterface", "VeltraGenerator"},
        {"CustomObjHandler", "VeltraCollision"}, {"CustomObjInterface", "VeltraCollision"},
        {"CustomObjHandler", "VeltraPlayer"},    {"CustomObjInterface", "VeltraPlayer"},
        {"LayoutGeneric", "Veltra Control Center"},
        {"CustomObjHandler", "VeltraVortex"},    {"CustomObjInterface", "VeltraVortex"},
        {"TextureHandler", "VeltraOpacity"},     {"TextureInterface", "VeltraOpacity"}};
    // Fatal on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(module->servers().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(module->servers()[i].className, expected[i].first) << i;
        EXPECT_EQ(module->servers()[i].name, expected[i].second) << i;
    }
    // Read from the raw table: servers() has just the eleven entries checked above, indices 0 to
    // 10, so the closing record is reachable only here, at index 11.
    const ServerRecord& end = d.serverDefs[11];
    EXPECT_EQ(end.className, nullptr);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.activate, nullptr);
    EXPECT_EQ(end.tagInfo, nullptr);
    // The texture servers carry their user-visible name.
    const ServerTagInfo* tags = module->findServer("TextureHandler", "VeltraOpacity")->tags;
    // Fatal, since the next lines dereference the list. A null string closes it, so tags[1] being
    // null shows that it holds one entry.
    ASSERT_NE(tags, nullptr);
    EXPECT_STREQ(tags[0].string, "VeltraOpacity");
    EXPECT_EQ(tags[0].tag, 0x409u);
    EXPECT_EQ(tags[1].string, nullptr);
    // A server is found by class and name together: VeltraOpacity exists, but under the two
    // texture classes only.
    EXPECT_EQ(module->findServer("CustomObjHandler", "VeltraOpacity"), nullptr);
}

TEST_F(ModuleHost, EmitterHandlerOfferedVersionFourAnswersOneAndFillsNothing) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{};
    handler.inst = &inst;
    const Activation a = module->activate(LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 4, &LookupLog::lookup, &handler);
    // found says that the server record exists, code what its activation answered; a refused
    // version is therefore found and still fails.
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.code, AFUNC_BADVERSION);
    EXPECT_NE(a.message.find("unsupported version"), std::string::npos);
    EXPECT_EQ(inst.create, nullptr);
    EXPECT_EQ(handler.evaluate, nullptr);
    EXPECT_TRUE(LookupLog::names().empty());  // refused before any service was fetched
}

// With every service present the common acquisition succeeds: the module goes on to fetch the
// progress service, which it does only after all thirteen were there.
TEST_F(ModuleHost, EveryHandlerFetchesTheThirteenServicesInOrderAndFindsThemAll) {
    for (const char* name : {"VeltraGenerator", "VeltraCollision", "VeltraPlayer", "VeltraVortex"}) {
        // The log is static and keeps growing. Without this, the second server's first thirteen
        // names would be those the first one asked for.
        LookupLog::names().clear();
        LWInstanceFuncs inst{};
        LWItemFuncs item{};
        LWRenderFuncs rend{};
        LWCustomObjHandler handler{&inst, &item, &rend, nullptr, nullptr};
        const Activation a = module->activate(LWCUSTOMOBJ_HCLASS, name, 5, &LookupLog::lookup, &handler);
        // Fatal, because the range below would run past the end of a shorter log.
        ASSERT_GE(LookupLog::names().size(), kCommonServices.size()) << name;
        const std::vector<std::string> first(LookupLog::names().begin(),
                                             LookupLog::names().begin() + kCommonServices.size());
        EXPECT_EQ(first, kCommonServices) << name;
        // Asks the host directly, not through LookupLog, so these lookups don't add to the log
        // searched below.
        for (const std::string& s : kCommonServices) EXPECT_NE(Services::globalFunc()(s.c_str(), 0), nullptr) << s;
        // Past the acquisition, the servers with a progress window fetch its service.
        const bool monitorFetched = std::find(LookupLog::names().begin(), LookupLog::names().end(),
                                              std::string("LWLMonFuncs")) != LookupLog::names().end();
        // Comparing two booleans checks both directions: VeltraCollision must not fetch the
        // service, and the other three must.
        EXPECT_EQ(monitorFetched, std::string(name) != "VeltraCollision") << name;
        if (a.code != AFUNC_OK) {
            EXPECT_EQ(a.code, AFUNC_BADGLOBAL) << name;  // a set-up still to come
        }
    }
}

TEST_F(ModuleHost, EmitterHandlerVersionFiveFillsWhatTheHostHandsOver) {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWCustomObjHandler full{&inst, &item, &rend, nullptr, nullptr};
    ASSERT_EQ(module->activate(LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, &LookupLog::lookup, &full).code, AFUNC_OK);
    EXPECT_NE(inst.create, nullptr);
    EXPECT_NE(inst.destroy, nullptr);
    EXPECT_NE(inst.save, nullptr);
    EXPECT_NE(inst.load, nullptr);
    EXPECT_NE(item.useItems, nullptr);
    EXPECT_NE(rend.newTime, nullptr);
    EXPECT_NE(full.evaluate, nullptr);
    // Without the item and render sub-records the rest is still filled.
    LWInstanceFuncs only{};
    // Null item and rend pointers are legal input: the module has to test each one before writing
    // through it, or this activation would crash the test process.
    LWCustomObjHandler bare{&only, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(module->activate(LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, &LookupLog::lookup, &bare).code, AFUNC_OK);
    EXPECT_NE(only.create, nullptr);
    EXPECT_NE(bare.evaluate, nullptr);
}

// Each parameter is one service to hold back, and each runs as a test case of its own with a fresh
// host and module.
class WithheldService : public ModuleHost, public ::testing::WithParamInterface<std::string> {};

TEST_P(WithheldService, MakesTheEmitterHandlerAnswerTwo) {
    // Comes after SetUp has loaded the module but before the activation, which is when the
    // services are looked up.
    host->services.withhold(GetParam());
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{};
    handler.inst = &inst;
    const Activation a = module->activate(LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, &LookupLog::lookup, &handler);
    EXPECT_EQ(a.code, AFUNC_BADGLOBAL);
    EXPECT_NE(a.message.find("missing host service"), std::string::npos);
    // The acquisition failed: the progress service that follows it was never asked for.
    for (const std::string& n : LookupLog::names()) EXPECT_NE(n, "LWLMonFuncs");
    // The callbacks are filled only after the acquisition, so a refused handler leaves the host's
    // record as it was.
    EXPECT_EQ(inst.create, nullptr);
}

// The four sit at places 13, 12, 7 and 1 of the fetch order, so both ends and the middle are
// covered.
INSTANTIATE_TEST_SUITE_P(Common, WithheldService,
                         ::testing::Values("Image Utility", "LWShelfFuncs", "File Request 2", "LW Object Info 4"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ: "File Request 2" becomes
                             // "File_Request_2". The cast matters because isalnum is undefined for
                             // negative char values.
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(ModuleHost, AnUnknownServerIsReportedByClassAndName) {
    LWCustomObjHandler handler{};
    const Activation a = module->activate(LWCUSTOMOBJ_HCLASS, "VeltraNothing", 5, &LookupLog::lookup, &handler);
    EXPECT_FALSE(a.found);
    EXPECT_FALSE(a.ok());
    EXPECT_NE(a.message.find("VeltraNothing"), std::string::npos);
}

// The simulation's results are defined to the last bit on every machine, so the module computes
// its transcendental functions itself: the C library's last bits differ between libraries,
// versions and the CPU paths one library picks at run time. The functions the module imports
// must not grow one of them (sqrt, floor, round, fmin and fmax are exact and stay allowed).
TEST(ModuleImports, NoTranscendentalFunctionComesFromTheCLibrary) {
    const std::string command = "nm -D --undefined-only '" + testing::modulePath().string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> imports;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // "                 U name@VERSION"
        std::string text(line);
        const std::size_t u = text.find(" U ");
        if (u == std::string::npos) continue;
        std::string name = text.substr(u + 3);
        name = name.substr(0, name.find_first_of("@\n"));
        imports.push_back(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    // The list was read: the module does import the C library's memory functions.
    ASSERT_NE(std::find(imports.begin(), imports.end(), "memcpy"), imports.end());
    for (const char* base : {"sin", "cos", "sincos", "tan", "atan", "atan2", "asin", "acos", "cbrt", "exp", "exp2",
                             "expm1", "log", "log2", "log10", "log1p", "pow", "hypot", "sinh", "cosh", "tanh",
                             "asinh", "acosh", "atanh", "erf", "erfc", "tgamma", "lgamma"}) {
        for (const char* suffix : {"", "f", "l"}) {
            const std::string name = std::string(base) + suffix;
            EXPECT_EQ(std::find(imports.begin(), imports.end(), name), imports.end()) << "veltra.p imports " << name;
        }
    }
}

// The lanes built for AVX-512 sit in objects compiled with its instructions, called only on a
// CPU that has them. Should such an object define a function the rest of the module shares
// (an inline function or template of a header, which the linker keeps one copy of), the linker
// could pick its copy for everyone, and a CPU without AVX-512 would fault in it. Each defines
// its own entry points (namespace avx512) and nothing else the linker could merge.
TEST(ModuleImports, TheLaneSetObjectsShareNoCodeWithTheRest) {
    std::string objects = VELTRA_LANE_SET_OBJECTS;
    std::vector<std::string> paths;
    for (std::size_t start = 0; start <= objects.size();) {
        const std::size_t end = std::min(objects.find('|', start), objects.size());
        if (end > start) paths.push_back(objects.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(paths.size(), 2u) << objects;
    int entryPoints = 0;
    for (const std::string& path : paths) {
        const std::string command = "nm -C --defined-only '" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            // "0000000000000440 T veltra::math::avx512::atan2Lanes(...)"
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.size() < 20 || text[16] != ' ' || text[18] != ' ') continue;
            const char type = text[17];
            const std::string name = text.substr(19);
            if (type == 'T') {
                EXPECT_NE(name.find("::avx512::"), std::string::npos) << path << " defines " << name;
                ++entryPoints;
            } else if (name != "DW.ref.__gxx_personality_v0") {
                // Local symbols (lower case but for the merged kinds) stay in their object.
                const bool merged = type == 'W' || type == 'w' || type == 'V' || type == 'v' || type == 'u' ||
                                    type == 'i' || type == 'D' || type == 'B' || type == 'R';
                EXPECT_FALSE(merged) << path << " defines " << type << " " << name;
            }
        }
        ASSERT_EQ(pclose(pipe), 0) << command;
    }
#if VELTRA_LANES_AVX512
    EXPECT_EQ(entryPoints, 4);  // sincos and atan2 lanes; the rings' displacements and the field
#else
    EXPECT_EQ(entryPoints, 0);  // no AVX-512 lanes in this build
#endif
}

TEST(ModuleLoad, AMissingFileIsRefusedNamingIt) {
    std::string error;
    const fs::path missing = fs::path(VELTRA_BINARY_DIR) / "no_such_module.p";
    EXPECT_EQ(Module::load(missing, &error), nullptr);
    EXPECT_NE(error.find(missing.string()), std::string::npos);
    EXPECT_NE(error.find("no such file"), std::string::npos);
}

TEST(ModuleLoad, ATextFileIsRefusedWithTheSystemLoadersReason) {
    // Appending ".p" to the string makes a file beside the would-be scratch folder, so no
    // directory has to be created first.
    const fs::path file = testing::scratchFolder("textmodule").string() + ".p";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(file) << "this is not a module\n";
    std::string error;
    EXPECT_EQ(Module::load(file, &error), nullptr);
    fs::remove(file);
    EXPECT_NE(error.find(file.string()), std::string::npos);
    // dlerror names the file and the fault ("invalid ELF header" or "file too short").
    EXPECT_TRUE(error.find("ELF") != std::string::npos || error.find("too short") != std::string::npos) << error;
}

TEST(ModuleLoad, ALibraryWithoutTheDescriptorIsRefused) {
    Dl_info info{};
    // dladdr answers 0 on failure; otherwise dli_fname is the path of the library holding the
    // address. That is a genuine shared library, so the refusal comes from the absent symbol and
    // not from the file format.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::strlen), &info), 0);  // the C library itself
    std::string error;
    EXPECT_EQ(Module::load(info.dli_fname, &error), nullptr);
    EXPECT_NE(error.find("_mod_descrip"), std::string::npos) << error;
}

// The descriptor checks, one fault each.
TEST(ModuleLoad, DescriptorChecksNameTheFault) {
    // Lambdas without captures convert to the plain function pointers a descriptor holds. This one
    // returns null and the descriptor still passes, so the check concerns the pointer, not the
    // token it would give.
    static void* (*start)() = [] { return static_cast<void*>(nullptr); };
    static void (*stop)(void*) = [](void*) {};
    static ActivateFunc* act = [](int, GlobalFunc*, void*, void*) { return 0; };
    static const ServerRecord good[] = {{"CustomObjHandler", "A", act, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
    // A class without a name is not the closing record, whose fields are all null. The message
    // counts from 1, so index 0 is reported as "server record 1".
    static const ServerRecord nameless[] = {{"CustomObjHandler", nullptr, act, nullptr},
                                            {nullptr, nullptr, nullptr, nullptr}};
    const ModuleDescriptor ok{MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, start, stop, good};
    // The baseline: an empty string means no fault. Each case below changes one field of this
    // descriptor, so its message can be due to that field alone.
    EXPECT_EQ(checkDescriptor(ok), "");
    struct Case {
        ModuleDescriptor d;
        const char* expected;
    };
    const Case cases[] = {
        {{0x12345678u, MOD_SYSVER, MOD_MACHINE, start, stop, good}, "sync word 0x12345678"},
        {{MOD_SYSSYNC, 2, MOD_MACHINE, start, stop, good}, "descriptor version 2"},
        {{MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, nullptr, stop, good}, "start-up"},
        {{MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, start, nullptr, good}, "shut-down"},
        {{MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, start, stop, nullptr}, "server table"},
        {{MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, start, stop, nameless}, "server record 1"},
    };
    for (const Case& c : cases) EXPECT_NE(checkDescriptor(c.d).find(c.expected), std::string::npos) << c.expected;
}

TEST(ModuleLoad, UnloadingAndLoadingAgainWorks) {
    std::string error;
    auto first = Module::load(testing::modulePath(), &error);
    ASSERT_TRUE(first) << error;
    // Must come before the second load: while the library is still open, dlopen would hand back
    // the same copy with its static state, and nothing would be loaded anew.
    first.reset();  // shut-down, dlclose
    auto second = Module::load(testing::modulePath(), &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->servers().size(), 11u);
}

}  // namespace
}  // namespace veltra::host
