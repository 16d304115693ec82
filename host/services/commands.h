#pragma once
// The stand-in host's command interpreter: runs the command texts a Layout generic sends through
// its evaluate function, over the driver. It knows the commands the module's control centre
// issues:
//   "SelectItem <id>"                       the item whose id is <id> (0x and hexadecimal digits,
//                                           or decimal) becomes the selected item
//   "ApplyServer <class> <name>"            attaches the server to the selected item
//   "EditServer <class> <n>"                opens the interface of the selected item's n-th
//                                           server of that class (n from 1)
//   "RemoveServer <class> <n>"              removes that server from the selected item
//   "GoToFrame <n>"                         announces frame n and draws (Driver::goToFrame)
//   "PlayForward", "Pause"                  starts / stops playback; the stand-in has no clock,
//                                           so advance() plays the frames a test asks for
//
// How the host behaves (choices the real host's contract leaves open):
// - Item ids are matched on their low 32 bits, the digits a 32-bit host writes; the stand-in's
//   ids are addresses, so an id written by the module still finds its item.
// - A command answers 1 when it was carried out and 0 when it was refused (unknown command,
//   unknown item, no selected item, no such server, a driver refusal); every refusal is kept
//   with its reason in refusals().
// - Work the command starts (new times, drawing, panels) runs before the command returns, inside
//   the module's call: a real host queues it, but the module asks nothing further of it.

#include <string>
#include <vector>

#include "host/services/driver.h"
#include "host/model/scene.h"
#include "module/host_interface.h"

namespace veltra::host {

class CommandInterpreter {
public:
    // Becomes the driver's command hook for its life; the driver must outlive it.
    explicit CommandInterpreter(Driver& driver);
    ~CommandInterpreter();
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    // Runs one command text; answers 1 done, 0 refused.
    int run(const std::string& command);

    Item* selected() const { return selected_; }
    bool playing() const { return playing_; }
    // While playing: goes to each of the next `frames` frames in turn (stopping early when a
    // command of a frame paused playback, or after the preview range's end); answers the
    // number of frames shown.
    int advance(int frames);

    // The panel the last "EditServer" opened; null when none did.
    LWXPanelID editedPanel() const { return editedPanel_; }

    struct Refusal {
        std::string command;
        std::string reason;
    };
    const std::vector<Refusal>& refusals() const { return refusals_; }

    // The list index of the item's n-th server (from 1) of that class; -1 when there is none.
    static int serverListIndex(const Item& item, const std::string& className, int n);
    // The item of the scene whose id has these low 32 bits, or null.
    static Item* itemOfId(const Scene& scene, unsigned long long id);

private:
    int refuse(const std::string& command, const std::string& reason);

    Driver* driver_;
    Item* selected_ = nullptr;
    bool playing_ = false;
    LWXPanelID editedPanel_ = nullptr;
    std::vector<Refusal> refusals_;
};

}  // namespace veltra::host
