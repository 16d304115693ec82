#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/panels/standin_host.h"
#include "host/services/table_members.h"
#include "host/services/texture_services.h"
#include "module/host_interface.h"

namespace veltra::host {
namespace {

// Every service name the module fetches.
const char* const kServiceNames[] = {
    LWOBJECTFUNCS_GLOBAL,  LWITEMINFO_GLOBAL,     LWINSTUPDATE_GLOBAL,   LWPSYSFUNCS_GLOBAL,
    LWSCENEINFO_GLOBAL,    LWMESSAGEFUNCS_GLOBAL, LWFILEREQFUNC_GLOBAL,  LWFILEIOFUNCS_GLOBAL,
    LWFILEIOSTATUS_GLOBAL, LWVPARMFUNCS_GLOBAL,   LWSCENEOBJECTS_GLOBAL, LWINTERFACEINFO_GLOBAL,
    LWSHELFFUNCS_GLOBAL,   LWIMAGEUTIL_GLOBAL,    LWLMONFUNCS_GLOBAL,    LWXPANELFUNCS_GLOBAL,
    LWENVELOPEFUNCS_GLOBAL, LWTEXTUREFUNCS_GLOBAL,
};

// The whole stand-in host, texture services included, answers every table with every member.
TEST(TableMembers, EveryTableTheStandInHostAnswersHasEveryMemberSet) {
    Scene scene;
    StandinHost host(scene, std::filesystem::temp_directory_path() / "veltra-table-members-shelf");
    TextureServices textures(host.services);
    for (const char* name : kServiceNames) {
        const void* table = host.globalFunc()(name, GFUSE_TRANSIENT);
        EXPECT_NE(table, nullptr) << name;
        EXPECT_TRUE(everyMemberSet(name, table)) << name;
    }
}

// A table of the service's type whose members are all set (to values never called), and the
// number of its members: every table the module declares is made of function pointers alone.
struct TableCase {
    const char* service;
    std::size_t size;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.service; }

template <class Table>
constexpr TableCase caseOf(const char* service) {
    static_assert(sizeof(Table) % sizeof(void (*)()) == 0, "a table of function pointers alone");
    return {service, sizeof(Table)};
}

class EachMember : public ::testing::TestWithParam<TableCase> {};

// Each member cleared alone makes the table incomplete: the check misses no member.
TEST_P(EachMember, ClearedAloneMakesTheTableIncomplete) {
    const TableCase& c = GetParam();
    const bool panels = std::strcmp(c.service, LWXPANELFUNCS_GLOBAL) == 0;
    LWXPDrawFuncs drawing;
    std::memset(&drawing, 0xA5, sizeof drawing);
    auto filled = [&] {
        std::vector<unsigned char> bytes(c.size);
        std::memset(bytes.data(), 0xA5, bytes.size());
        if (panels) {  // the drawing functions are reached through the table: a real address
            const LWXPDrawFuncs* at = &drawing;
            std::memcpy(bytes.data() + offsetof(LWXPanelFuncs, drawf), &at, sizeof at);
        }
        return bytes;
    };
    ASSERT_TRUE(everyMemberSet(c.service, filled().data())) << "all set";
    for (std::size_t at = 0; at < c.size; at += sizeof(void (*)())) {
        std::vector<unsigned char> bytes = filled();
        std::memset(bytes.data() + at, 0, sizeof(void (*)()));
        EXPECT_FALSE(everyMemberSet(c.service, bytes.data())) << "member at byte " << at;
    }
    if (panels) {
        std::memset(&drawing, 0, sizeof drawing);
        EXPECT_FALSE(everyMemberSet(c.service, filled().data())) << "no pixel drawing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TablesOfFunctions, EachMember,
    ::testing::Values(caseOf<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL), caseOf<LWItemInfo>(LWITEMINFO_GLOBAL),
                      caseOf<LWPSysFuncs>(LWPSYSFUNCS_GLOBAL), caseOf<LWMessageFuncs>(LWMESSAGEFUNCS_GLOBAL),
                      caseOf<LWFileIOFuncs>(LWFILEIOFUNCS_GLOBAL), caseOf<LWFileIOStatus>(LWFILEIOSTATUS_GLOBAL),
                      caseOf<LWVParmFuncs>(LWVPARMFUNCS_GLOBAL), caseOf<LWSceneObjects>(LWSCENEOBJECTS_GLOBAL),
                      caseOf<LWShelfFuncs>(LWSHELFFUNCS_GLOBAL), caseOf<LWImageUtil>(LWIMAGEUTIL_GLOBAL),
                      caseOf<LWLMonFuncs>(LWLMONFUNCS_GLOBAL), caseOf<LWXPanelFuncs>(LWXPANELFUNCS_GLOBAL),
                      caseOf<LWEnvelopeFuncs>(LWENVELOPEFUNCS_GLOBAL), caseOf<LWTextureFuncs>(LWTEXTUREFUNCS_GLOBAL)),
    [](const ::testing::TestParamInfo<TableCase>& info) {
        std::string name;
        for (const char* p = info.param.service; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// No table, a record of values, a service that is a function and a name the module does not
// fetch have no member to miss.
TEST(TableMembers, WithoutMembersThereIsNothingToMiss) {
    const LWSceneInfo scene{0.0};
    EXPECT_TRUE(everyMemberSet(LWITEMINFO_GLOBAL, nullptr));
    EXPECT_TRUE(everyMemberSet(LWSCENEINFO_GLOBAL, &scene));
    EXPECT_TRUE(everyMemberSet("Some Other Service", &scene));
}

}  // namespace
}  // namespace veltra::host
