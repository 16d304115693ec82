#include "playback/player.h"

#include <cstring>
#include <new>

#include "emitter/emitter_handler.h"
#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "module/servers.h"
#include "playback/particle_file.h"
#include "playback/playback_state.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/host_output.h"

namespace veltra {

namespace {

constexpr const char* kDefaultDescription = "Veltra Player";
constexpr const char* kNoData = "Veltra Player. NO Data.";
constexpr const char* kLoadedFrames = "Veltra Player. Loaded Frames: ";
constexpr const char* kNoFile = "no file";
constexpr const char* kReloadAsked = "Please load appropriate file with particles data";
// A stored path is read back with at most 255 characters.
constexpr int kScenePathBuffer = 256;
constexpr int kPlayerBufferFlags = 0x3931;  // position, velocity, age, temperature, id, enable, colour

constexpr unsigned int kStartFrameControl = 0x8005;
constexpr unsigned int kEndFrameControl = 0x8006;

// The player's entry in playerEntries, found by identity: the list owns its entries.
void unlinkEntry(PlayerEntry* entry) {
    // The link points at the pointer that owns the current entry, either the list head or some
    // entry's next, so removing the first entry needs no special case.
    std::unique_ptr<PlayerEntry>* link = &playbackState.playerEntries;
    while (*link && link->get() != entry) link = &(*link)->next;
    // An entry that is not in the list, or a null one, reaches the end of the walk and changes
    // nothing.
    if (!*link) return;
    // The entry is taken out before its tail is moved into its place. When it dies at the end of
    // the function its next is already empty; otherwise its destructor would destroy all the
    // players' entries after it.
    std::unique_ptr<PlayerEntry> removed = std::move(*link);
    *link = std::move(removed->next);
}

// Adding at the end keeps the order of creation, which lookups depend on: with two players on one
// item, playerEntryOf finds the older one.
void appendEntry(std::unique_ptr<PlayerEntry> entry) {
    std::unique_ptr<PlayerEntry>* link = &playbackState.playerEntries;
    while (*link) link = &(*link)->next;
    *link = std::move(entry);
}

// The last instance of an emitter, player or vortex controller takes the shared stores with it.
void releaseSharedStoresIfLast() {
    if (moduleSettings.liveInstanceCount != 0) return;
    releaseProgressMonitor();
    simulationStore.discardChain();
}

// Empties a host particle system: the host's clean-up, then every particle that is still there.
void emptyParticleSystem(LWPSysID system) {
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    if (!ps || !system) return;
    if (ps->cleanup) ps->cleanup(system);
    // The count is read once and index 0 removed that many times, so the loop ends even if a
    // removal fails. With 3 particles left, index 0 is removed three times.
    for (int left = ps->getPCount(system); left > 0; --left) ps->remParticle(system, 0);
}

// The entry does not own the frames, so call this after each reset or replacement of
// player.frames; without it, playerFramesOf would hand out a pointer to destroyed nodes.
void recordFramesInEntry(PlayerInstance& player) {
    if (player.entry) player.entry->frames = player.frames.get();
}

}  // namespace

PlayerInstance::PlayerInstance(LWItemID item)
    : description(duplicateText(kDefaultDescription)),
      itemId(item),
      gradient(std::make_unique<ColorKey>()) {}

PlayerInstance::~PlayerInstance() = default;

PlayerInstance* createPlayer(LWItemID item) noexcept {
    try {
        auto player = std::make_unique<PlayerInstance>(item);
        auto entry = std::make_unique<PlayerEntry>();
        entry->itemId = item;
        entry->player = player.get();

        if (const LWPSysFuncs* ps = hostServices.particleFuncs) {
            LWPSysID system = ps->create(kPlayerBufferFlags, LWPST_PRTCL);
            if (system) {
                registerFilledSystem(system);
                ps->attach(system, item);
                takeParticleBuffers(*ps, system, *player);
            }
            player->particleSystem = system;
        }

        player->entry = entry.get();
        appendEntry(std::move(entry));
        moduleSettings.liveInstanceCount += 1;
        return player.release();
    } catch (...) {
        return nullptr;
    }
}

void destroyPlayer(PlayerInstance* player) noexcept {
    if (!player) return;
    // The count drops first because releaseSharedStoresIfLast, at the end, tests it for zero: with
    // one player left it goes from 1 to 0 and the shared frame chain is released.
    moduleSettings.liveInstanceCount -= 1;
    forgetFilledSystem(player->particleSystem);
    if (const LWPSysFuncs* ps = hostServices.particleFuncs; ps && player->particleSystem) {
        ps->detach(player->particleSystem, player->itemId);
        ps->destroy(player->particleSystem);
        player->particleSystem = nullptr;
    }
    // The entry points at both the player and its frames, so it leaves the registry before the
    // player is deleted and no lookup can reach freed memory.
    unlinkEntry(player->entry);
    player->entry = nullptr;
    if (playbackState.playerCopySource == player) playbackState.playerCopySource = nullptr;
    // A panel left showing this player must not be refreshed by a later scene load.
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (LWXPanelID panel = playbackState.playerPanel; panel && panels && panels->getData &&
                                                      panels->getData(panel, 0) == player) {
        playbackState.playerPanel = nullptr;
    }
    delete player;  // frames first, then the texts and the gradient
    releaseSharedStoresIfLast();
}

void copyPlayer(PlayerInstance& to, const PlayerInstance& from) noexcept {
    // Pasting a player onto itself keeps its frames and settings; only the message below is shown.
    if (&to != &from) {
        // The destination's own frames belonged to its old file: it keeps none, so what it
        // shows never disagrees with the file it now names.
        to.frames.reset();
        recordFramesInEntry(to);
        to.firstFrame = 0;
        to.lastFrame = 0;
        // Each text is duplicated before the old one is replaced, so a failed allocation leaves
        // that text and the later ones as they were. The offset, copied first, is already the new
        // one.
        try {
            to.frameOffset = from.frameOffset;
            to.filePath = duplicateText(from.filePath.get());
            to.description = duplicateText(from.description.get());
        } catch (...) {
            // Out of memory: the destination keeps whatever was copied.
        }
    }
    showError(kReloadAsked);
}

// The order path, frame offset, display flag is the file format, and loadPlayerScene reads it back
// the same way. The flag is module-wide although each player stores it, so after a scene load the
// value read last applies to all.
void savePlayerScene(const PlayerInstance& player, const LWSaveState* save) noexcept {
    if (!save) return;
    const char* path = player.filePath ? player.filePath.get() : kNoFile;
    save->writeStr(save->writeData, path);
    const std::int32_t offset = player.frameOffset;
    save->writeI4(save->writeData, &offset, 1);
    const std::int32_t show = moduleSettings.showHostParticles;
    save->writeI4(save->writeData, &show, 1);
}

void loadPlayerScene(PlayerInstance& player, const LWLoadState* load) noexcept {
    if (!load) return;
    try {
        char path[kScenePathBuffer] = {};
        const int stored = load->readStr(load->readData, path, kScenePathBuffer);
        // "no file" is what a player without a file stores: it names no file to read.
        if (stored > 0 && std::strcmp(path, kNoFile) != 0) {
            player.filePath = duplicateText(path);
        } else {
            player.filePath.reset();
        }
        std::int32_t value = 0;
        // A value is taken over only when exactly one was read, so a scene that ends early keeps
        // the current offset and display flag.
        if (load->readI4(load->readData, &value, 1) == 1) player.frameOffset = value;
        value = 0;
        if (load->readI4(load->readData, &value, 1) == 1) moduleSettings.showHostParticles = value;
    } catch (...) {
        // Without a path the load below finds no name and leaves the player without frames.
        player.filePath.reset();
    }

    // Reload 1 with a player given bypasses the panel and the file dialog and reads the stored
    // path. It has to follow the offset's read, because the reader is given that offset.
    loadParticleMovements(nullptr, 0, 1, &player);

    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (LWXPanelID panel = playbackState.playerPanel; panel && panels) {
        if (panels->formSet) {
            panels->formSet(panel, kStartFrameControl, &player.firstFrame);
            panels->formSet(panel, kEndFrameControl, &player.lastFrame);
        }
        if (panels->viewRefresh) panels->viewRefresh(panel);
    }
}

const char* describePlayer(PlayerInstance& player) noexcept {
    try {
        player.description.reset();
        if (!player.frames) {
            player.description = duplicateText(kNoData);
        } else {
            const OwnedText number = decimalText(player.frames->lastOfFirstRun());
            player.description = joinTexts(kLoadedFrames, number.get());
        }
    } catch (...) {
        player.description.reset();
    }
    return player.description ? player.description.get() : kDefaultDescription;
}

// Both arguments refer to the shared requests, and the player that matches clears the one it
// served so that no other player serves it again. Copy only remembers the player, so a paste takes
// the settings it has at that moment, not those at the time of the copy. A paste without a source
// is cleared too and does nothing.
void servePlayerCopyRequests(PlayerInstance& player, LWItemID& copyFromItem,
                             LWItemID& pasteToItem) noexcept {
    if (copyFromItem && copyFromItem == player.itemId) {
        playbackState.playerCopySource = &player;
        copyFromItem = nullptr;
    }
    if (pasteToItem && pasteToItem == player.itemId) {
        if (PlayerInstance* source = playbackState.playerCopySource) copyPlayer(player, *source);
        pasteToItem = nullptr;
    }
}

void playerNewTime(PlayerInstance& player, std::int32_t frame, double time) noexcept {
    ControlRequests& requests = controlRequests;
    if (requests.servedBy(ControlKind::player)) servePlayerCopyRequests(player, requests.copyFromItem, requests.pasteToItem);
    player.frame = frame;
    if (const LWSceneInfo* scene = hostServices.sceneInfo) {
        moduleSettings.sceneFps = scene->framesPerSecond;
    }
    if (const LWItemInfo* items = hostServices.itemInfo; items && items->param) {
        double v[3] = {0.0, 0.0, 0.0};
        items->param(player.itemId, LWIP_W_POSITION, time, v);
        player.worldPosition = Vector3(v[0], v[1], v[2]);
        double s[3] = {0.0, 0.0, 0.0};
        items->param(player.itemId, LWIP_SCALING, time, s);
        player.worldScale = Vector3(s[0], s[1], s[2]);
    }
    // Without a particle system there is nothing to hand the host.
    if (!player.particleSystem || !hostServices.particleFuncs) return;

    try {
        ObjectInstance context;
        context.frame = frame;
        context.time = time;
        context.itemId = player.itemId;
        context.worldPosition = player.worldPosition;
        context.worldScale = player.worldScale;
        context.positionBuffer = player.positionBuffer;
        context.velocityBuffer = player.velocityBuffer;
        context.ageBuffer = player.ageBuffer;
        context.colorBuffer = player.colorBuffer;
        context.idBuffer = player.idBuffer;
        context.enableBuffer = player.enableBuffer;
        context.particleSystem = player.particleSystem;

        ReplayedFrames* frames = player.frames.get();
        ReplayedFrame* shown = frames ? frames->find(frame) : nullptr;
        if (shown && shown->count == 0) {
            // A frame stored without particles: the host must show none either (the mirroring
            // of a frame needs particles, which such a frame does not hold).
            if (moduleSettings.showHostParticles || moduleSettings.renderingActive) {
                emptyParticleSystem(player.particleSystem);
            }
            return;
        }
        if (moduleSettings.renderingActive == 0) {
            // Interactively, a frame without data leaves the host's particles as they are.
            if (shown) mirrorToHost(*shown, context, nullptr);
            return;
        }
        if (!shown) {
            emptyParticleSystem(player.particleSystem);
            return;
        }
        // A time on the frame needs no previous frame; a sub-frame time (motion blur)
        // interpolates from the frame before.
        if (isWholeFrameTime(frame, time, moduleSettings.sceneFps)) {
            mirrorToHost(*shown, context, nullptr);
        } else {
            mirrorToHost(*shown, context, frames->find(frame - 1));
        }
    } catch (...) {
        // Out of memory for the temporary context: the host keeps its particles.
    }
}

void drawPlayer(PlayerInstance& player, const LWCustomObjAccess* access) noexcept {
    const ReplayedFrame* shown = player.frames ? player.frames->find(player.frame) : nullptr;
    if (!shown) return;
    // The colours read from the file are drawn as they are, never recomputed.
    drawParticles(*shown, access, player.worldPosition, player.worldScale);
}

void changePlayerItemIds(PlayerInstance& player, const LWItemID* idPairs) noexcept {
    if (!idPairs) return;
    for (const LWItemID* pair = idPairs; pair[0]; pair += 2) {
        if (pair[0] == player.itemId) {
            player.itemId = pair[1];
            if (player.entry) player.entry->itemId = pair[1];
            return;
        }
    }
}

void loadParticleMovements(PlayerInstance& player, int reload) noexcept {
    // The previous frames are gone from here on, whatever happens next.
    player.frames.reset();
    recordFramesInEntry(player);

    const char* name = nullptr;
    if (reload) {
        name = player.filePath.get();
    } else {
        name = chooseParticleMovementsToLoad();
    }
    if (!name) return;
    if (!hostServices.fileIO) return;
    if (!reload) {
        try {
            player.filePath = duplicateText(name);
        } catch (...) {
            return;
        }
        name = player.filePath.get();
    }

    MovementsRead read = readParticleMovements(name, player.frameOffset);
    if (!read.opened()) return;
    player.gradient = std::move(read.gradient);
    player.frames = std::move(read.frames);
    player.firstFrame = read.firstFrame;
    player.lastFrame = read.lastFrame;
    recordFramesInEntry(player);
}

void loadParticleMovements(LWXPanelID panel, unsigned int, int reload,
                           PlayerInstance* player) noexcept {
    // The player passed in counts only together with reload. Otherwise it is replaced by the
    // panel's user data, and with no panel or no data nothing is loaded.
    if (!(reload && player)) {
        const LWXPanelFuncs* panels = hostServices.panelFuncs;
        player = panel && panels && panels->getData
                     ? static_cast<PlayerInstance*>(panels->getData(panel, 0))
                     : nullptr;
    }
    if (player) loadParticleMovements(*player, reload);
}

// ---------------------------------------------------------------------------------------------
// The handler's callbacks: thin C-callable edges over the functions above.

namespace {

LWInstance createCallback(void*, void* context, LWError*) {
    return createPlayer(static_cast<LWItemID>(context));
}
void destroyCallback(LWInstance instance) { destroyPlayer(static_cast<PlayerInstance*>(instance)); }
LWError copyCallback(LWInstance to, LWInstance from) {
    if (to && from) copyPlayer(*static_cast<PlayerInstance*>(to), *static_cast<PlayerInstance*>(from));
    return nullptr;
}
LWError loadCallback(LWInstance instance, const LWLoadState* load) {
    if (instance) loadPlayerScene(*static_cast<PlayerInstance*>(instance), load);
    return nullptr;
}
LWError saveCallback(LWInstance instance, const LWSaveState* save) {
    if (instance) savePlayerScene(*static_cast<PlayerInstance*>(instance), save);
    return nullptr;
}
const char* describeCallback(LWInstance instance) {
    return instance ? describePlayer(*static_cast<PlayerInstance*>(instance)) : kDefaultDescription;
}
// The array is shared by all players and overwritten at each call, so the answer holds only until
// the next one. Without an instance its first element is already the end marker, which makes an
// empty list.
const LWItemID* useItemsCallback(LWInstance instance) {
    LWItemID* used = playbackState.playerUsedItems;
    used[0] = instance ? static_cast<PlayerInstance*>(instance)->itemId : nullptr;
    used[1] = nullptr;
    return used;
}
void changeIdCallback(LWInstance instance, const LWItemID* idPairs) {
    if (instance) changePlayerItemIds(*static_cast<PlayerInstance*>(instance), idPairs);
}
// Only the render mode sets the flag, while cleanupCallback clears it in every case. The flag is
// module-wide and makes playerNewTime empty the host's system on frames without data and
// interpolate at sub-frame times.
LWError initCallback(LWInstance, int mode) {
    if (mode == LWINIT_RENDER) moduleSettings.renderingActive = 1;
    return nullptr;
}
void cleanupCallback(LWInstance) { moduleSettings.renderingActive = 0; }
LWError newTimeCallback(LWInstance instance, LWFrame frame, LWTime time) {
    if (!instance) return nullptr;
    // playerNewTime serves the control centre's requests, those made under "Players" only.
    playerNewTime(*static_cast<PlayerInstance*>(instance), frame, time);
    return nullptr;
}
void evaluateCallback(LWInstance instance, const LWCustomObjAccess* access) {
    if (instance) drawPlayer(*static_cast<PlayerInstance*>(instance), access);
}
unsigned int flagsCallback(LWInstance) { return 0; }

}  // namespace

int setUpPlayerHandler(LWCustomObjHandler* handler) {
    static const CustomObjectCallbacks callbacks{
        {nullptr, createCallback, destroyCallback, copyCallback, loadCallback, saveCallback, describeCallback}, {useItemsCallback, changeIdCallback}, {initCallback, cleanupCallback, newTimeCallback}, evaluateCallback, flagsCallback};
    return fillCustomObjectHandler(handler, callbacks);
}

}  // namespace veltra
