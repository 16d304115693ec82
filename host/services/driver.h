#pragma once
// The time-line driver of the stand-in host: it runs the module's servers as the animation host
// does. Attaching a server to an item activates its handler (each new instance goes through an
// activation first) and creates the instance on the item; going to a frame announces the new
// time to every instance in item order and then asks every custom object to draw itself once
// per view; rendering brackets frames with init and cleanup; interface activations build an
// instance's panel; scene blocks are saved and loaded through text states.
//
// Nothing here throws into the module, and every refusal comes back as a text for the user:
// which server, on which item, and what the module answered.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/services/module_loader.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_interface.h"

namespace veltra::host {

// The records handed to one handler activation, kept for the instance's life: the module filled
// them and the driver calls the instance through them. The top record points into the same
// object, so a ServerHandler never moves (it lives behind AttachedServer::handler).
struct ServerHandler {
    std::string className;
    std::string name;
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWCustomObjHandler custom{};  // className "CustomObjHandler"
    LWTextureHandler texture{};   // className "TextureHandler"
    LWInterface ui{};             // filled by the last interface activation
    bool hasInterface = false;

    bool isCustomObject() const { return className == LWCUSTOMOBJ_HCLASS; }
    bool isTexture() const { return className == LWTEXTURE_HCLASS; }
};

// Handler structure versions the driver offers.
inline constexpr int kHandlerVersion = LWCUSTOMOBJ_HVERSION;    // 5, for textures too
inline constexpr int kInterfaceVersion = LWCUSTOMOBJ_IVERSION;  // 4
inline constexpr int kLayoutGenericVersion = 1;                 // a generic accepts any

// The four views every custom object is drawn in, in this order: front, top, side, perspective.
inline constexpr std::array<int, 4> kDrawViews = {LWVIEW_XY, LWVIEW_XZ, LWVIEW_ZY, LWVIEW_PERSP};
// "front", "top", "side", "perspective" for a view type; "view <n>" for another value.
std::string viewTypeName(int view);

// The drawing access an instance draws through for one view of one item. The caller owns the
// record; it must stay valid until the next call of the factory. A factory answering null (or
// no factory) gives a record that discards the drawing.
using DrawAccessFactory = std::function<const LWCustomObjAccess*(const Item& item, const AttachedServer& server, int view)>;

// The factory that records each item's drawing into the viewports (recordInto) lives with them,
// in host/pictures/viewport.h.

// Closes every panel of an instance (its own and those whose user data it is), as the host
// does before it destroys the instance. The panels define it (host/panels/panels.cpp): the
// driver only asks.
void closePanelsOf(void* instance);

// What an operation on a server came to.
struct DriverResult {
    bool ok = false;
    int code = AFUNC_OK;         // the activation's answer when one ran
    std::string message;         // empty when ok
    AttachedServer* server = nullptr;  // the server acted on (valid until the item's list changes)
    std::size_t index = 0;       // its place in the item's server list
};

struct InterfaceResult {
    DriverResult result;
    LWXPanelID panel = nullptr;  // the panel the interface stored (null: none)
};

// A command the Layout generic issued through its evaluate function.
struct GenericCommand {
    std::string server;
    std::string command;
};

class Driver {
public:
    // The module, the services and their current scene must outlive the driver, and the
    // services must stay on that scene while it lives (its instances read it). `global` is what
    // every activation gets (default: the active host's lookup).
    Driver(const Module& module, Services& services, GlobalFunc* global = Services::globalFunc());
    // Destroys every instance still alive, in item order, each after closing its panels.
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Scene& scene() const { return *scene_; }
    const Module& module() const { return *module_; }

    // ---- servers on items ----
    // Adds the server to the end of the item's list, activates its handler and creates the
    // instance. On any refusal the server is taken off the list again and the message says why
    // (the activation's code, create's error text, or the messages the module showed).
    DriverResult attach(Item& item, const std::string& className, const std::string& name);
    // Creates the instance of a server already on the item's list (a scene file lists them);
    // a server that already has an instance is left alone. A refused server stays listed.
    DriverResult instantiate(Item& item, std::size_t index);
    // Closes the instance's panels (with their destroy notifications), destroys the instance (if
    // any) and takes the server off the item's list.
    DriverResult remove(Item& item, std::size_t index);
    // Removes the item from the scene as the host does: its servers first (as remove does, last
    // first), then the item; the items after it are renumbered (Scene::removeItem) and every
    // instance left is told through its changeID. Answers the renumbering pairs (empty when
    // the item is not in the scene).
    std::vector<ItemId> removeItem(Item& item);
    // Every server with an instance, in item order and list order.
    std::vector<std::pair<Item*, AttachedServer*>> liveServers() const;
    // The handler records of a server with an instance, or null.
    static ServerHandler* handler(const AttachedServer& server) { return server.handler.get(); }

    // ---- time ----
    // Sets the scene time to the frame, announces it (newTime) to every instance in item order,
    // then draws. Answers the error texts newTime gave, each naming the item and server.
    std::vector<std::string> goToFrame(int frame);
    // newTime(frame, time) to every instance without moving the scene's frame (sub-frame times
    // of motion blur); the scene time is set to `time`.
    std::vector<std::string> announceTime(int frame, double time);
    // Every custom object's evaluate, once per view of kDrawViews, item by item.
    void draw();
    void setDrawAccessFactory(DrawAccessFactory factory) { factory_ = std::move(factory); }
    // goToFrame for first..last in turn (nothing when last < first). afterFrame, when given, is
    // called after each frame and stops the run by answering false.
    std::vector<std::string> play(int first, int last, const std::function<bool(int frame)>& afterFrame = {});

    // ---- rendering ----
    // init(mode) of every instance (LWINIT_RENDER to start rendering, LWINIT_PREVIEW for a
    // preview); answers the error texts.
    std::vector<std::string> init(int mode);
    void cleanup();

    // ---- panels ----
    // Activates the server's interface (version 4) for its instance; the panel is kept on the
    // server's handler record.
    InterfaceResult openInterface(Item& item, std::size_t index);

    // ---- scene blocks ----
    // The instance's block written through a text save state; false with *error set when the
    // server has no instance or its save answered an error.
    bool saveBlock(const AttachedServer& server, std::string& block, std::string* error) const;
    // Reads a block back through a text load state; the instance keeps whatever it read even
    // when its load answers an error (that text is reported).
    bool loadBlock(AttachedServer& server, const std::string& block, std::string* error) const;

    // ---- the Layout generic ----
    // Activates the generic, handing it a command function that records every command and
    // passes it to the command hook (its answer goes back; 0 without a hook).
    DriverResult runGeneric(const std::string& name);
    std::function<int(const std::string& command)> commandHook;
    const std::vector<GenericCommand>& commands() const { return commands_; }

private:
    DriverResult create(Item& item, std::size_t index, bool removeOnFailure);
    std::string describe(const Item& item, const AttachedServer& server) const;

    const Module* module_;
    Services* services_;
    Scene* scene_;
    GlobalFunc* global_;
    DrawAccessFactory factory_;
    std::vector<GenericCommand> commands_;
    std::string currentGeneric_;
};

}  // namespace veltra::host
