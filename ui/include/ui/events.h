// User-interface events: the numbers the 2D scene sends when the mouse acts
// on sprites, windows and widgets, and the table of script handlers every
// sprite and widget carries.
#pragma once

#include "foundation/containers.h"

#include <cstdint>

class nScriptObject;

enum nUIEvent : int32_t {
    kEventLeftMouseClick = 1, // released over the element it was pressed on
    kEventRightMouseClick = 2,
    kEventMiddleMouseClick = 3,
    kEventLeftMouseDown = 4,
    kEventRightMouseDown = 5,
    kEventMiddleMouseDown = 6,
    kEventLeftMouseUp = 7, // released elsewhere
    kEventRightMouseUp = 8,
    kEventMiddleMouseUp = 9,
    kEventMouseEnter = 10,
    kEventMouseLeave = 11,
    kEventMouseMove = 12, // over a widget
    kEventMove = 13,      // a window dragged
    kEventShade = 14,
    kEventUnshade = 15,
};

// One handler: the script function and the object it runs on (may be null).
// The table that holds the record owns both.
struct nEventHandler {
    int32_t event = 0;
    nScriptObject* closure = nullptr;
    nScriptObject* context = nullptr;
};

class nEventTable {
public:
    nEventTable() = default;
    nEventTable(const nEventTable&) = delete;
    nEventTable& operator=(const nEventTable&) = delete;

    // Replaces the handler of the event (or appends one); the table takes
    // ownership of both objects and frees what it held before.
    void SetHandler(int32_t event, nScriptObject* closure, nScriptObject* context);
    // The first record of the event, or null.
    nEventHandler* FindHandler(int32_t event) const;
    // Removes and frees the record of the event.
    void RemoveHandler(int32_t event);
    bool HasHandler(int32_t event) const { return FindHandler(event) != nullptr; }
    void ClearHandlers();

    // The "sensitive" flag scripts set; delivery does not consult it.
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }

protected:
    ~nEventTable() { ClearHandlers(); }

private:
    int32_t m_enabled = 1;
    nList<nEventHandler*> m_handlers;
};
