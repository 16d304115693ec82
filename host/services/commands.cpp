/*
 * Carries out text commands against the driver, which calls back into run through its commandHook.
 * A command is split into a verb and the remaining text, then checked and handed to the driver,
 * with failures collected by refuse. The selected item and the playing flag persist between
 * commands: the server commands need an earlier "SelectItem", and advance moves only after
 * "PlayForward".
 */
#include "host/services/commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace veltra::host {

namespace {

// A whole number written in decimal or as 0x and hexadecimal digits; false for anything else.
bool parseNumber(const std::string& text, long long& value) {
    if (text.empty()) return false;
    // A bare "0x" is too short to count as hexadecimal and fails below at the x. Base 10 is stated
    // outright, so "010" is ten, not octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(begin, &end, hex ? 16 : 10);
    // errno catches overflow, end == begin a text without digits, and the last test trailing
    // characters such as the "a" of "12a".
    return errno == 0 && end != begin && *end == '\0';
}

}  // namespace

CommandInterpreter::CommandInterpreter(Driver& driver) : driver_(&driver) {
    // The hook captures this, so the object must stay where it is; the destructor takes the hook
    // away before the pointer goes stale.
    driver_->commandHook = [this](const std::string& command) { return run(command); };
}

CommandInterpreter::~CommandInterpreter() { driver_->commandHook = nullptr; }

// Answers 0 so that run can record a refusal and return in one statement.
int CommandInterpreter::refuse(const std::string& command, const std::string& reason) {
    refusals_.push_back({command, reason});
    return 0;
}

int CommandInterpreter::serverListIndex(const Item& item, const std::string& className, int n) {
    if (n < 1) return -1;
    int seen = 0;
    for (std::size_t i = 0; i < item.servers.size(); ++i) {
        // seen advances only on a class match: in a list of classes A, B, A, the second A gives
        // index 2.
        if (item.servers[i].className == className && ++seen == n) return static_cast<int>(i);
    }
    return -1;
}

Item* CommandInterpreter::itemOfId(const Scene& scene, unsigned long long id) {
    const auto low = static_cast<std::uint32_t>(id);
    for (const auto& item : scene.items()) {
        const auto itemLow = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Scene::idOf(*item)));
        if (itemLow == low) return item.get();
    }
    return nullptr;
}

int CommandInterpreter::run(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    std::string rest;
    // Takes the whole remainder, inner spaces included, so a server name of several words stays in
    // one piece.
    std::getline(in >> std::ws, rest);

    // With anything after the verb this does not match, and the command ends as unknown.
    if (verb == "PlayForward" && rest.empty()) {
        playing_ = true;
        return 1;
    }
    if (verb == "Pause" && rest.empty()) {
        playing_ = false;
        return 1;
    }
    if (verb == "GoToFrame") {
        long long frame = 0;
        if (!parseNumber(rest, frame)) return refuse(command, "not a frame number");
        driver_->goToFrame(static_cast<int>(frame));
        return 1;
    }
    if (verb == "SelectItem") {
        long long id = 0;
        if (!parseNumber(rest, id)) return refuse(command, "not an item id");
        Item* item = itemOfId(driver_->scene(), static_cast<unsigned long long>(id));
        if (!item) return refuse(command, "no item has this id");
        // Reached only for an item that was found; a refused "SelectItem" keeps the earlier
        // selection.
        selected_ = item;
        return 1;
    }
    if (verb == "ApplyServer" || verb == "EditServer" || verb == "RemoveServer") {
        std::istringstream args(rest);
        std::string className;
        args >> className;
        std::string operand;
        std::getline(args >> std::ws, operand);
        if (className.empty() || operand.empty()) return refuse(command, "a server class and a server are needed");
        if (!selected_) return refuse(command, "no item is selected");
        if (verb == "ApplyServer") {
            const DriverResult r = driver_->attach(*selected_, className, operand);
            return r.ok ? 1 : refuse(command, r.message);
        }
        long long n = 0;
        if (!parseNumber(operand, n)) return refuse(command, "not a server number");
        // The number counts within the class and is resolved anew for each command, because a
        // removal shifts the later servers.
        const int index = serverListIndex(*selected_, className, static_cast<int>(n));
        if (index < 0) return refuse(command, "the item has no such server");
        if (verb == "RemoveServer") {
            const DriverResult r = driver_->remove(*selected_, static_cast<std::size_t>(index));
            return r.ok ? 1 : refuse(command, r.message);
        }
        const InterfaceResult r = driver_->openInterface(*selected_, static_cast<std::size_t>(index));
        if (!r.result.ok) return refuse(command, r.result.message);
        editedPanel_ = r.panel;
        return 1;
    }
    return refuse(command, "unknown command");
}

int CommandInterpreter::advance(int frames) {
    int shown = 0;
    Scene& scene = driver_->scene();
    // playing_ is read again each turn, since goToFrame can re-enter run with a "Pause". From
    // frame 58 with previewEnd 60, advance(5) shows 59 and 60 and answers 2, leaving playing_ set.
    while (playing_ && shown < frames && scene.frame() < scene.previewEnd) {
        driver_->goToFrame(scene.frame() + 1);
        ++shown;
    }
    return shown;
}

}  // namespace veltra::host
