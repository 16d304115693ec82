#pragma once
// A test-local global lookup: answers a dummy table for every service name it was given, can
// withhold any of them, and records every request (name and use flag) in order. GlobalFunc has
// no user data, so the lookup answers through the one installed fake.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "module/host_interface.h"

namespace veltra::test {

class FakeLookup {
public:
    // The newest fake answers; destroying it brings back the one before.
    FakeLookup() : previous_(current()) { current() = this; }
    ~FakeLookup() { current() = previous_; }
    FakeLookup(const FakeLookup&) = delete;
    FakeLookup& operator=(const FakeLookup&) = delete;

    void offer(const std::string& name, void* table) { tables_[name] = table; }
    void withhold(const std::string& name) { withheld_.insert(name); }
    const std::vector<std::pair<std::string, int>>& requests() const { return requests_; }

    static void* lookup(const char* name, int useFlags) {
        FakeLookup* self = current();
        if (!self || !name) return nullptr;
        self->requests_.emplace_back(name, useFlags);
        if (self->withheld_.count(name)) return nullptr;
        auto it = self->tables_.find(name);
        return it == self->tables_.end() ? nullptr : it->second;
    }

private:
    static FakeLookup*& current() {
        static FakeLookup* fake = nullptr;
        return fake;
    }

    FakeLookup* previous_;
    std::map<std::string, void*> tables_;
    std::set<std::string> withheld_;
    std::vector<std::pair<std::string, int>> requests_;
};

}  // namespace veltra::test
