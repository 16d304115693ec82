#pragma once
// The seam between the module and the animation host: our own C-compatible declarations of what
// the module relies on, in the host's names. The stand-in host includes this same header and
// fills the same tables, so the compiler checks both sides.
//
// Handles are opaque pointers; 0 (null) is "none".

#ifdef __cplusplus
extern "C" {
#endif

typedef void* LWItemID;
typedef void* LWPntID;
typedef void* LWPolID;

#ifdef __cplusplus
}
#endif
