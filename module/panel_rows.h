#pragma once
// One constant row per panel control. A row names the control (id, label, class), the value
// description the host reads it through (name, type), the form get answers it in, and where the
// value lives. Each panel keeps its rows in one array, in the order the host shows the
// controls; the control and value tables the host is given are generated from that array at
// compile time, and the panel's get and set callbacks find the row of an id and follow it, so a
// control is written down once instead of in several lists kept in step by hand.
//
// The control id and the value id of a row are the same number: every panel here shows a
// control's own value. A row without a label is a value with no control: get and set answer
// it (an enable rule reads it), but it is in neither table.

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/host_interface.h"

namespace veltra {

// What get answers for a value, and so what set reads behind the host's pointer.
enum class ValueForm {
    none,      // buttons, previews: no value, get answers null and set stores nothing
    integer,   // std::int32_t: counts, switches, popup indices
    real,      // double
    color,     // double[3]: red, green, blue, 0..1
    envelope,  // the LWVParmID itself: the host edits the envelope, set is never needed
    text,      // a zero-terminated text, shown only
};

template <class Access>
struct PanelRow {
    unsigned int id;          // control id, and the id of the value it shows
    const char* label;        // the control's label; null for a value with no control
    const char* controlType;  // the control's class ("iBoolean", "float-env", "vButton", ...)
    const char* valueName;    // the value description's name
    const char* valueType;    // the value description's type ("integer", "float", ...)
    ValueForm form;
    Access access;            // where the value lives; the panel's own kind of access
};

// The common access: a field of the panel's instance, or a module-wide setting, or named hooks
// for a value that is computed when read or that has effects when stored. get prefers the get
// hook, then the fields in the order below; set prefers the set hook likewise.
template <class Instance>
struct ValueAccess {
    std::int32_t Instance::*integer = nullptr;  // form integer: a field of the instance
    double Instance::*real = nullptr;           // form real: a field of the instance
    std::int32_t* moduleWide = nullptr;         // form integer: one value for every instance
    LWVParmID Instance::*envelope = nullptr;    // form envelope: a field of the instance
    void* (*get)(Instance&) = nullptr;          // answers the value's address in the row's form
    void (*set)(Instance&, const void* value) = nullptr;  // value in the row's form, never null
    bool shownOnly = false;                     // set stores nothing (derived or information-only)
};

// The row of `id`, or null (id 0 and unknown ids).
template <class Access, std::size_t N>
constexpr const PanelRow<Access>* findRow(const PanelRow<Access> (&rows)[N], unsigned int id) {
    if (id == 0) return nullptr;
    for (const PanelRow<Access>& row : rows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// The number of rows with a control, the size of both generated tables without their end.
template <class Access, std::size_t N>
constexpr std::size_t controlCount(const PanelRow<Access> (&rows)[N]) {
    std::size_t n = 0;
    for (const PanelRow<Access>& row : rows) n += row.label ? 1 : 0;
    return n;
}

// The tables for the panel service: the controls for create and the value descriptions for
// describe, both listing the rows with a control in the rows' order and each closed by a record
// with id 0. The host copies the records; the texts stay the rows' own.
template <std::size_t M>
struct PanelTables {
    std::array<LWXPanelControl, M + 1> controls{};
    std::array<LWXPanelDataDesc, M + 1> data{};
};

// M is controlCount(rows): constexpr auto kTables = panelTables<controlCount(kRows)>(kRows).
template <std::size_t M, class Access, std::size_t N>
constexpr PanelTables<M> panelTables(const PanelRow<Access> (&rows)[N]) {
    PanelTables<M> tables;
    std::size_t k = 0;
    for (const PanelRow<Access>& row : rows) {
        if (!row.label) continue;
        tables.controls[k] = {row.id, row.label, row.controlType};
        tables.data[k] = {row.id, row.valueName, row.valueType};
        ++k;
    }
    tables.controls[k] = {0, nullptr, nullptr};
    tables.data[k] = {0, nullptr, nullptr};
    return tables;
}

// get through the common access: the value's address, null when the row has none.
template <class Instance>
void* valueAddress(const ValueAccess<Instance>& access, Instance& instance) {
    if (access.get) return access.get(instance);
    if (access.integer) return &(instance.*access.integer);
    if (access.real) return &(instance.*access.real);
    if (access.moduleWide) return access.moduleWide;
    return access.envelope ? instance.*access.envelope : nullptr;
}

// set through the common access: stores the host's value (in the row's form, not null) and
// answers true, or answers false when the row takes no value (buttons, previews, envelopes,
// values shown only).
template <class Instance>
bool storeValue(const ValueAccess<Instance>& access, Instance& instance, const void* value) {
    if (access.shownOnly) return false;
    if (access.set) {
        access.set(instance, value);
    } else if (access.integer) {
        instance.*access.integer = *static_cast<const std::int32_t*>(value);
    } else if (access.real) {
        instance.*access.real = *static_cast<const double*>(value);
    } else if (access.moduleWide) {
        *access.moduleWide = *static_cast<const std::int32_t*>(value);
    } else {
        return false;
    }
    return true;
}

}  // namespace veltra
