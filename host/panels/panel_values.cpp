// A panel's values as the module and the artist see them: the module's memory forms read into
// PanelValue, a value typed as text (numbers, percents, colours, switches, popup entries)
// parsed and handed to the module's set callback within the control's range, and a shown value
// written back as the artist reads it.

#include "host/panels/panels.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/panels/panel_forms.h"
#include "host/services/services.h"

namespace veltra::host {

using namespace panel_forms;

PanelValue Panel::convert(unsigned cid, const void* address) const {
    PanelValue v;
    if (!address) return v;
    switch (formOf(dataType(cid))) {
        case Form::Integer:
            v.kind = PanelValue::Kind::Integer;
            v.integer = *static_cast<const int*>(address);
            break;
        case Form::Number:
            v.kind = PanelValue::Kind::Number;
            v.number[0] = *static_cast<const double*>(address);
            break;
        case Form::Vector: {
            const auto* d = static_cast<const double*>(address);
            v.kind = PanelValue::Kind::Vector;
            v.number[0] = d[0];
            v.number[1] = d[1];
            v.number[2] = d[2];
            break;
        }
        case Form::Text:
            v.kind = PanelValue::Kind::Text;
            v.text = static_cast<const char*>(address);
            break;
        case Form::Envelope:
            v.kind = PanelValue::Kind::Envelope;
            v.envelope = static_cast<LWVParmID>(const_cast<void*>(address));
            break;
        case Form::None: break;
    }
    return v;
}

int Panel::set(unsigned cid, const std::string& rawText) {
    const Control* c = control(cid);
    if (!c) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    std::string text = trim(rawText);
    std::string type = dataType(cid);
    Form form = formOf(type);
    bool percent = c->ctrlClass.find("percent") != std::string::npos || type.find("percent") != std::string::npos;
    auto fail = [&](const std::string& expected) {
        return PanelError("\"" + rawText + "\" is not " + expected + " for \"" + pathOf(cid) + "\"");
    };
    std::vector<double> numbers;
    switch (form) {
        case Form::Integer: {
            int v = 0;
            if (c->ctrlClass == "iBoolean") {
                if (text == "on" || text == "true" || text == "yes" || text == "1") return set(cid, PanelValue::ofInteger(1));
                if (text == "off" || text == "false" || text == "no" || text == "0") return set(cid, PanelValue::ofInteger(0));
                throw fail("on or off");
            }
            if (c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i] == text) return set(cid, PanelValue::ofInteger(static_cast<int>(i)));
                if (parseInt(text, v)) return set(cid, PanelValue::ofInteger(v));
                std::string list;
                for (const auto& e : entries) list += (list.empty() ? "" : ", ") + ("\"" + e + "\"");
                throw fail("one of " + (list.empty() ? std::string("its entries (none)") : list));
            }
            if (!parseInt(text, v)) throw fail("a whole number");
            return set(cid, PanelValue::ofInteger(v));
        }
        case Form::Number:
            if (!parseNumbers(text, percent, numbers) || numbers.size() != 1) throw fail("a number");
            return set(cid, PanelValue::ofNumber(numbers[0]));
        case Form::Vector:
            if (!parseNumbers(text, percent, numbers) || numbers.size() != 3) throw fail("three numbers");
            return set(cid, PanelValue::ofVector(numbers[0], numbers[1], numbers[2]));
        case Form::Text: return set(cid, PanelValue::ofText(rawText));
        case Form::Envelope: {
            int components = type == "float3-env" ? 3 : 1;
            if (!parseNumbers(text, percent, numbers) || static_cast<int>(numbers.size()) != components)
                throw fail(components == 3 ? "three numbers" : "a number");
            return components == 3 ? set(cid, PanelValue::ofVector(numbers[0], numbers[1], numbers[2]))
                                   : set(cid, PanelValue::ofNumber(numbers[0]));
        }
        case Form::None: break;
    }
    throw PanelError("\"" + pathOf(cid) + "\" holds no value that can be set");
}

int Panel::set(unsigned cid, const PanelValue& value) {
    const Control* c = control(cid);
    if (!c) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    if (!desc(cid)) throw PanelError("\"" + pathOf(cid) + "\" has no described value");
    if (EnableState e = enableState(cid); enforceEnableRules && !e.enabled)
        throw PanelError("\"" + pathOf(cid) + "\" is disabled: " + e.reason);
    PanelService::CallbackScope scope(*service_);  // keeps this panel alive to the end
    Form form = formOf(dataType(cid));
    auto wrongKind = [&] { return PanelError("a value of the wrong kind for \"" + pathOf(cid) + "\""); };

    if (form == Form::Envelope) {
        PanelValue current = read(cid);
        Envelope* envelope = current.envelope ? service_->services().envelope(current.envelope) : nullptr;
        if (!envelope) throw PanelError("\"" + pathOf(cid) + "\" has no envelope of this host");
        double values[3] = {value.number[0], value.number[1], value.number[2]};
        if (value.kind == PanelValue::Kind::Number) values[1] = values[2] = values[0];
        else if (value.kind != PanelValue::Kind::Vector) throw wrongKind();
        if (envelope->components() == 3 && value.kind != PanelValue::Kind::Vector) throw wrongKind();
        envelope->setValue(service_->services().scene().time(), values);
        readShown(cid);
        markDependentPreviews(cid);
        notifyChange(cid, cid, LWXPEVENT_VALUE);
        return LWXPRC_DFLT;
    }
    if (!set_) throw PanelError("panel \"" + title_ + "\" has no set callback");

    int integer = 0;
    double numbers[3] = {0, 0, 0};
    std::string text;
    void* address = nullptr;
    switch (form) {
        case Form::Integer: {
            if (value.kind != PanelValue::Kind::Integer) throw wrongKind();
            integer = value.integer;
            if (auto r = ranges_.find(cid); r != ranges_.end() && r->second.min <= r->second.max) {
                if (refuseOutOfRange && (integer < r->second.min || integer > r->second.max))
                    throw PanelError(std::to_string(integer) + " is outside " + std::to_string(r->second.min) + ".." +
                                     std::to_string(r->second.max) + ", the range of \"" + pathOf(cid) + "\"");
                integer = std::clamp(integer, r->second.min, r->second.max);
            }
            if (c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                if (!entries.empty() && (integer < 0 || integer >= static_cast<int>(entries.size())))
                    throw PanelError("entry " + std::to_string(integer) + " is not in the popup \"" + pathOf(cid) +
                                     "\" (" + std::to_string(entries.size()) + " entries)");
            }
            address = &integer;
            break;
        }
        case Form::Number:
            if (value.kind != PanelValue::Kind::Number) throw wrongKind();
            numbers[0] = value.number[0];
            address = numbers;
            break;
        case Form::Vector:
            if (value.kind != PanelValue::Kind::Vector) throw wrongKind();
            if (refuseOutOfRange && (c->ctrlClass == "color" || dataType(cid) == "color"))
                for (int k = 0; k < 3; ++k)
                    if (!(value.number[k] >= 0.0 && value.number[k] <= 1.0))
                        throw PanelError("the colour component " + formatNumber(value.number[k]) + " is outside 0..1, the range of \"" +
                                         pathOf(cid) + "\"");
            std::copy(value.number, value.number + 3, numbers);
            address = numbers;
            break;
        case Form::Text:
            if (value.kind != PanelValue::Kind::Text) throw wrongKind();
            text = value.text;
            address = text.data();
            break;
        default: throw PanelError("\"" + pathOf(cid) + "\" holds no value that can be set");
    }
    int rc = set_(instance_, cid, address);
    if (destroyed_ || rc == LWXPRC_NONE) return rc;
    if (rc == LWXPRC_FULL) {
        ++refreshes_;
        readAllShown();
        if (open_)
            for (const auto& [preview, p] : previews_)
                if (!contains(previewsToDraw_, preview)) previewsToDraw_.push_back(preview);
    } else {
        readShown(cid);
    }
    markDependentPreviews(cid);
    notifyChange(cid, cid, LWXPEVENT_VALUE);
    return rc;
}

std::string Panel::valueText(unsigned cid) const {
    const Control* c = control(cid);
    PanelValue v = shown(cid);
    bool percent = c && (c->ctrlClass.find("percent") != std::string::npos);
    auto number = [&](double d) { return percent ? formatNumber(d * 100.0) + "%" : formatNumber(d); };
    switch (v.kind) {
        case PanelValue::Kind::Integer:
            if (c && c->ctrlClass == "iBoolean") return v.integer ? "on" : "off";
            if (c && c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                if (v.integer >= 0 && v.integer < static_cast<int>(entries.size())) return entries[static_cast<std::size_t>(v.integer)];
            }
            return std::to_string(v.integer);
        case PanelValue::Kind::Number: return number(v.number[0]);
        case PanelValue::Kind::Vector:
            return number(v.number[0]) + " " + number(v.number[1]) + " " + number(v.number[2]);
        case PanelValue::Kind::Text: return "\"" + v.text + "\"";
        case PanelValue::Kind::Envelope: {
            Envelope* e = service_->services().envelope(v.envelope);
            if (!e) return "(unknown envelope)";
            double values[3] = {0, 0, 0};
            int n = e->value(service_->services().scene().time(), values);
            // Appended piece by piece: GCC 12 at -O3 takes " " + a temporary for an overlapping copy.
            std::string s = number(values[0]);
            if (n == 3) {
                s += ' ';
                s += number(values[1]);
                s += ' ';
                s += number(values[2]);
            }
            if (!e->keys().empty()) {
                s += " (";
                s += std::to_string(e->keys().size());
                s += " keys)";
            }
            return s;
        }
        case PanelValue::Kind::None: break;
    }
    return {};
}

}  // namespace veltra::host
