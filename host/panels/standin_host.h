#pragma once
// Every service table of the stand-in host over one scene, installed under its name: the
// scene services (host/services/services.h), the file dialogs, the image utility, the preset shelf and
// the panels. One StandinHost is active at a time (each table reaches its one active object).
// While the module is still loaded, panels.destroyAll() closes its panels with their
// notifications; destroying the host afterwards releases what is left silently.

#include <filesystem>

#include "host/services/file_requests.h"
#include "host/services/images.h"
#include "host/panels/panels.h"
#include "host/services/services.h"
#include "host/panels/shelf.h"

namespace veltra::host {

class StandinHost {
public:
    // shelfFolder: where presets are kept (made when the first preset is added).
    StandinHost(Scene& scene, const std::filesystem::path& shelfFolder)
        : services(scene), shelf(shelfFolder, &images), panels(services) {
        files.install(services);
        images.install(services);
        shelf.install(services);
    }
    StandinHost(const StandinHost&) = delete;
    StandinHost& operator=(const StandinHost&) = delete;

    GlobalFunc* globalFunc() const { return Services::globalFunc(); }

    Services services;
    FileRequests files;
    Images images;
    Shelf shelf;
    PanelService panels;  // provides "LWXPanel" itself
};

}  // namespace veltra::host
