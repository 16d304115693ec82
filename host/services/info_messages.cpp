// "Info Messages 2": the module's error boxes, kept in order and echoed on stderr.

#include "host/services/service_tables.h"
#include "host/services/item_names.h"

#include <cstdio>
#include <utility>

namespace veltra::host {

struct MessageTable {
    static void error(const char* line1, const char* line2) {
        if (!activeHost()) return;
        HostMessage m;
        m.line1 = line1 ? line1 : "";
        m.hasLine2 = line2 != nullptr;
        m.line2 = line2 ? line2 : "";
        if (activeHost()->echoMessages_) {
            // The module's texts carry names and file names from outside.
            std::fprintf(stderr, "Error: %s\n", printable(m.line1).c_str());
            if (m.hasLine2) std::fprintf(stderr, "       %s\n", printable(m.line2).c_str());
        }
        activeHost()->messages_.push_back(std::move(m));
    }

    static LWMessageFuncs table;
};

LWMessageFuncs MessageTable::table = {&error};

void showError(const char* line1, const char* line2) { MessageTable::error(line1, line2); }

void registerInfoMessages(Services& services) { services.registerTable(LWMESSAGEFUNCS_GLOBAL, &MessageTable::table); }

}  // namespace veltra::host
