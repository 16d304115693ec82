#pragma once
// Whether a service table the stand-in host answers has every member set. The module's
// declarations of the tables (module/host_interface.h) name only the members it calls, so a
// table of ours with a member left null is a fault of the stand-in host: a module that calls
// it crashes far from the cause. The host's own tables are held to it when they are registered.

namespace veltra::host {

// True when the table answered under `service` (a service name such as "LW Item Info 3") has
// every function it declares set, and, for "LWXPanel", its drawing functions too. A null table,
// a record of values ("LW Scene Info 3", "LW Interface Info 3"), a service that is a function
// itself and a name the module does not fetch answer true: there is no member to miss.
bool everyMemberSet(const char* service, const void* table);

}  // namespace veltra::host
